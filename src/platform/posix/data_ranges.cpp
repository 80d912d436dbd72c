// SEEK_DATA and SEEK_HOLE, as cp uses them. A file system without them reports the whole file
// as data, and one that fails the question is read as data too.
#include "platform/data_ranges.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvexa {

namespace {

// The end of the hole that runs from `offset` to the file's end, where SEEK_DATA found no data
// after it: only as far as the file still reaches, so that a file cut short while it is read is
// still found short by the read that follows.
FileStretch HoleToTheEnd(const FileHandle& file, std::uint64_t offset, std::uint64_t limit) noexcept {
  struct stat status {};
  if (fstat(file.Get(), &status) != 0 || status.st_size <= 0) return {.hole = false, .end = limit};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size <= offset) return {.hole = false, .end = limit};
  return {.hole = true, .end = std::min(size, limit)};
}

// SEEK_DATA and SEEK_HOLE move the file's position to what they find; a stream that reads at the
// position afterwards needs it back where it was.
class PositionKept {
 public:
  explicit PositionKept(const FileHandle& file) noexcept
      : file_(file.Get()), position_(lseek(file_, 0, SEEK_CUR)) {}
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;
  ~PositionKept() {
    if (position_ >= 0) static_cast<void>(lseek(file_, position_, SEEK_SET));
  }

 private:
  int file_;
  off_t position_;
};

FileStretch Probe(const FileHandle& file, std::uint64_t offset, std::uint64_t limit) noexcept {
  const FileStretch data{.hole = false, .end = limit};
  const off_t from = static_cast<off_t>(offset);
  const off_t nextData = lseek(file.Get(), from, SEEK_DATA);
  if (nextData < 0) return errno == ENXIO ? HoleToTheEnd(file, offset, limit) : data;
  if (nextData > from) return {.hole = true, .end = std::min(static_cast<std::uint64_t>(nextData), limit)};
  const off_t nextHole = lseek(file.Get(), from, SEEK_HOLE);
  if (nextHole <= from) return data;
  return {.hole = false, .end = std::min(static_cast<std::uint64_t>(nextHole), limit)};
}

}  // namespace

FileStretch StretchAt(const FileHandle& file, std::uint64_t offset, std::uint64_t limit) noexcept {
  const PositionKept kept(file);
  return Probe(file, offset, limit);
}

bool StoresEveryByte(const FileHandle& file, std::uint64_t length) noexcept {
  constexpr std::uint64_t kBlockUnit = 512;
  struct stat status {};
  if (fstat(file.Get(), &status) != 0 || status.st_blocks <= 0 || status.st_blksize <= 0) return false;
  // Exactly the blocks its length needs: blocks kept past the end (preallocated, or the file
  // system's own) could otherwise make up for a hole. Should they make up for the holes to the
  // block, the holes are read as zeros, the bytes they hold.
  const auto blockSize = static_cast<std::uint64_t>(status.st_blksize);
  return static_cast<std::uint64_t>(status.st_blocks) * kBlockUnit ==
         (length + blockSize - 1) / blockSize * blockSize;
}

void AllowHoles(const FileHandle& /*file*/) noexcept {}

int SkipAhead(const FileHandle& file, std::uint64_t length) noexcept {
  return lseek(file.Get(), static_cast<off_t>(length), SEEK_CUR) < 0 ? errno : 0;
}

}  // namespace torvexa
