// The streaming pipeline driven through its seam by a source and a sink that the input scripts:
// short reads, a read that fails, a write that fails, a worker thread the system refuses, on one
// thread or two, with blocks of a few bytes so that every path is reached with small inputs.
// Whatever happens, the sink holds the reversed prefix of what was read, in order; a failure
// surfaces as the error that caused it; without one the whole input arrives reversed.
//
// The first four bytes of an input are the script: the block size, the plan and the worker, the
// offset of a failing read and the offset of a failing write; the rest is the data. Each data
// byte also bounds how far the read that starts there may reach.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "platform/threads.hpp"
#include "reversal/stream_reversal.hpp"
#include "support/reference.hpp"

namespace {

using torvexa::testing::ReferenceReverse;

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

constexpr std::size_t kNever = SIZE_MAX;

struct Script {
  std::size_t blockSize;
  bool overlapped;
  bool workerRefused;
  std::size_t failingReadAt;   // a read that would deliver this offset fails instead
  std::size_t failingWriteAt;  // a write that would take this offset fails instead
};

Script ScriptOf(const std::uint8_t* bytes, std::size_t dataLength) {
  Script script{};
  script.blockSize = 1 + bytes[0] % 64;
  script.overlapped = (bytes[1] & 1U) != 0;
  script.workerRefused = (bytes[1] & 2U) != 0;
  script.failingReadAt = (bytes[1] & 4U) != 0 && dataLength != 0 ? bytes[2] % dataLength : kNever;
  script.failingWriteAt = (bytes[1] & 8U) != 0 && dataLength != 0 ? bytes[3] % dataLength : kNever;
  return script;
}

class ScriptedSource {
 public:
  ScriptedSource(std::span<const std::uint8_t> data, std::size_t failingAt)
      : data_(data), failingAt_(failingAt) {}

  std::size_t Read(std::span<std::uint8_t> buffer) {
    const std::size_t left = data_.size() - position_;
    if (left == 0) return 0;
    // A short read, as a pipe or a signal gives: never nothing while bytes are left.
    const std::size_t reach = 1 + data_[position_] % buffer.size();
    const std::size_t count = std::min({buffer.size(), left, reach});
    if (position_ <= failingAt_ && failingAt_ < position_ + count) {
      torvexa::Raise<torvexa::EReadError>(std::string(torvexa::kStreamReadError));
    }
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }

  [[nodiscard]] std::size_t Delivered() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t failingAt_;
  std::size_t position_ = 0;
};

class ScriptedSink {
 public:
  explicit ScriptedSink(std::size_t failingAt) : failingAt_(failingAt) {}

  void Write(std::span<const std::uint8_t> bytes) {
    Require(!bytes.empty(), "an empty write");
    if (written_.size() <= failingAt_ && failingAt_ < written_.size() + bytes.size()) {
      torvexa::Raise<torvexa::EWriteError>(std::string(torvexa::kStreamWriteError));
    }
    written_.insert(written_.end(), bytes.begin(), bytes.end());
  }

  [[nodiscard]] const std::vector<std::uint8_t>& Written() const { return written_; }

 private:
  std::size_t failingAt_;
  std::vector<std::uint8_t> written_;
};

std::optional<std::jthread> RefuseWorker(std::function<void()> /*work*/) { return std::nullopt; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return 0;
  const std::span<const std::uint8_t> data(bytes + 4, size - 4);
  const Script script = ScriptOf(bytes, data.size());

  ScriptedSource source(data, script.failingReadAt);
  ScriptedSink sink(script.failingWriteAt);
  torvexa::StreamPlan plan;
  plan.blockSize = script.blockSize;
  plan.overlapped = script.overlapped;
  plan.startWorker = script.workerRefused ? &RefuseWorker : &torvexa::StartWorker;

  bool readFailed = false;
  bool writeFailed = false;
  try {
    torvexa::StreamReversed(torvexa::SourceRef(source), torvexa::SinkRef(sink), plan);
  } catch (const torvexa::EReadError&) {
    readFailed = true;
  } catch (const torvexa::EWriteError&) {
    writeFailed = true;
  }

  const std::vector<std::uint8_t>& written = sink.Written();
  Require(written.size() <= source.Delivered(), "more written than read");
  for (std::size_t index = 0; index < written.size(); ++index) {
    Require(written[index] == ReferenceReverse(data[index]), "written bytes");
  }
  const bool readFailurePossible = script.failingReadAt != kNever;
  const bool writeFailurePossible = script.failingWriteAt != kNever;
  Require(!readFailed || readFailurePossible, "a read failure nobody caused");
  Require(!writeFailed || writeFailurePossible, "a write failure nobody caused");
  if (writeFailed) {
    Require(written.size() <= script.failingWriteAt, "bytes past the failed write");
  } else if (readFailed) {
    // Everything read before the failure was written first.
    Require(written.size() == source.Delivered(), "bytes read before the failure, lost");
  } else {
    // A failing offset lies inside the data, so a stream that reached the end met it.
    Require(!readFailurePossible, "a read failure swallowed");
    Require(!writeFailurePossible, "a write failure swallowed");
    Require(written.size() == data.size(), "the whole input");
  }
  return 0;
}
