/*
 * Works on positions in one recorded log: enumeration yields states that hold only record indexes,
 * and building a state looks those indexes up again, so both steps must be given the same records.
 * An image starts as a sparse copy of the base, then takes the records before the state's barrier
 * and after them the pending ones, in log order, so that overlapping writes end as they did on the
 * disk.
 */
#include "crash/crash_states.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

namespace torvexa::crash {

namespace {

// Barriers and markers are left out of a window by this test, so they add nothing to a prefix
// length or a pending list.
bool ChangesData(const Record& record) {
  return record.kind == RecordKind::kWrite || record.kind == RecordKind::kZero;
}

std::optional<std::size_t> MarkerAt(const std::vector<Record>& records, const std::string& text) {
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (records[at].kind == RecordKind::kMarker && records[at].payload == text) return at;
  }
  return std::nullopt;
}

// The last barrier before `limit`, or the log's start when there is none.
std::size_t LastDurablePointBefore(const std::vector<Record>& records, std::size_t limit) {
  // Zero means both "no barrier found" and "a barrier at record 0"; either way no record comes
  // before the point.
  std::size_t point = 0;
  for (std::size_t at = 0; at < limit && at < records.size(); ++at) {
    if (records[at].kind == RecordKind::kBarrier) point = at;
  }
  return point;
}

// Sole owner of a descriptor, closed once because copying is deleted. A negative value from a
// failed open is held without being closed, so callers check Get() first.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  [[nodiscard]] int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Reads errno, so it has to follow the failed call before anything else can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Copies the data regions of `from` and leaves its holes holes: the images are mostly empty.
void CopySparse(const FileDescriptor& from, const FileDescriptor& to) {
  const off_t size = lseek(from.Get(), 0, SEEK_END);
  if (size < 0 || ftruncate(to.Get(), 0) != 0 || ftruncate(to.Get(), size) != 0)
    Fail("cannot size the image");
  // SEEK_DATA gives -1 when no data follows, which ends the loop; a base that is one large hole
  // copies nothing.
  for (off_t data = lseek(from.Get(), 0, SEEK_DATA); data >= 0 && data < size;) {
    const off_t hole = lseek(from.Get(), data, SEEK_HOLE);
    if (hole < 0) Fail("cannot find the base image's holes");
    loff_t in = data;
    loff_t out = data;
    // copy_file_range may copy less than asked and advances both offsets itself. A count of 0 is
    // treated as a failure, or the loop would never end.
    while (in < hole) {
      const ssize_t copied =
          copy_file_range(from.Get(), &in, to.Get(), &out, static_cast<size_t>(hole - in), 0);
      if (copied <= 0) Fail("cannot copy the base image");
    }
    data = lseek(from.Get(), hole, SEEK_DATA);
  }
}

void Apply(const Record& record, const FileDescriptor& image) {
  if (record.kind == RecordKind::kWrite) {
    if (pwrite(image.Get(), record.payload.data(), record.payload.size(),
               static_cast<off_t>(record.offset)) != static_cast<ssize_t>(record.payload.size()))
      Fail("cannot write the image");
  } else if (record.kind == RecordKind::kZero) {
    // A punched range reads back as zeros and stays sparse; KEEP_SIZE leaves the file length
    // alone.
    if (fallocate(image.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(record.offset),
                  static_cast<off_t>(record.length)) != 0)
      Fail("cannot zero a range of the image");
  }
}

}  // namespace

std::vector<CrashState> EnumerateCrashStates(const std::vector<Record>& records, const StateChoice& choice) {
  const std::optional<std::size_t> start = MarkerAt(records, "start");
  const std::optional<std::size_t> end = MarkerAt(records, "end");
  const std::size_t firstPoint = start ? LastDurablePointBefore(records, *start) : 0;
  // Without the marker "end" no state is after it.
  const std::size_t lastBeforeEnd = end ? LastDurablePointBefore(records, *end) : SIZE_MAX;

  // The first point may be the log's start rather than a barrier. The scan begins one past it, so
  // it is never listed twice.
  std::vector<std::size_t> points{firstPoint};
  for (std::size_t at = firstPoint + 1; at < records.size(); ++at) {
    if (records[at].kind == RecordKind::kBarrier) points.push_back(at);
  }

  std::mt19937 random(choice.seed);
  std::vector<CrashState> states;
  for (std::size_t ordinal = 0; ordinal < points.size(); ++ordinal) {
    const std::size_t point = points[ordinal];
    const bool last = ordinal + 1 == points.size();
    const std::size_t windowEnd = last ? records.size() : points[ordinal + 1];
    std::vector<std::size_t> window;
    // Starts at the point itself because record 0 may be a write; a barrier there is filtered out.
    for (std::size_t at = point; at < windowEnd; ++at) {
      if (ChangesData(records[at])) window.push_back(at);
    }
    const bool after = point >= lastBeforeEnd;
    const std::string barrier = "b" + std::to_string(ordinal);
    states.push_back({barrier, point, {}, after});
    // The whole window is the next barrier's state, except after the last barrier.
    const std::size_t longest =
        last ? window.size() : window.size() - std::min<std::size_t>(window.size(), 1);
    for (std::size_t length = 1; length <= longest; ++length) {
      states.push_back({barrier + "+" + std::to_string(length),
                        point,
                        {window.begin(), window.begin() + static_cast<std::ptrdiff_t>(length)},
                        after});
    }
    if (window.size() < 2) continue;
    std::set<std::vector<std::size_t>> seen;
    std::bernoulli_distribution taken(0.5);
    // Small windows run out of subsets, hence the cap on attempts: three writes have eight
    // subsets, four of them prefixes, so at most four can be added. The number in the name
    // advances only when one is accepted.
    for (std::size_t subset = 1, attempts = 0; subset <= choice.subsetsPerBarrier && attempts < 64;
         ++attempts) {
      std::vector<std::size_t> chosen;
      for (const std::size_t write : window) {
        if (taken(random)) chosen.push_back(write);
      }
      // Also true for the empty and the whole selection. With window {3, 4, 6}, {3, 4} is a prefix
      // and {3, 6} is not.
      const bool isPrefix = std::equal(chosen.begin(), chosen.end(), window.begin());
      if (isPrefix || !seen.insert(chosen).second) continue;
      states.push_back({barrier + "~" + std::to_string(subset), point, std::move(chosen), after});
      ++subset;
    }
  }
  return states;
}

void BuildStateImage(const std::vector<Record>& records, const CrashState& state, const std::string& base,
                     const std::string& image) {
  const FileDescriptor from(open(base.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.Get() < 0) Fail("cannot open " + base);
  // A new file each time: a loop device still letting go of the last state, or anything else
  // holding it open, must not write into this one.
  if (unlink(image.c_str()) != 0 && errno != ENOENT) Fail("cannot remove the last " + image);
  const FileDescriptor to(open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (to.Get() < 0) Fail("cannot open " + image);
  CopySparse(from, to);
  for (std::size_t at = 0; at < state.durableEnd && at < records.size(); ++at) Apply(records[at], to);
  for (const std::size_t at : state.pending) Apply(records.at(at), to);
}

}  // namespace torvexa::crash
