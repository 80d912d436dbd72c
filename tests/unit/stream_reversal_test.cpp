#include "reversal/stream_reversal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"

namespace torvexa {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 16;

Bytes Sample(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t index = 0; index < length; ++index)
    bytes[index] = static_cast<std::uint8_t>(index * 37 + 11);
  return bytes;
}

Bytes Reversed(Bytes bytes) {
  for (std::uint8_t& byte : bytes) byte = testing::ReferenceReverse(byte);
  return bytes;
}

// Hands out its bytes as far as each buffer reaches, like a file; raises EReadError on the read
// numbered `failingRead` (from 0). Records how often and on which threads it was read.
class FakeSource {
 public:
  explicit FakeSource(Bytes bytes, std::size_t failingRead = SIZE_MAX)
      : bytes_(std::move(bytes)), failingRead_(failingRead) {}

  std::size_t Read(std::span<std::uint8_t> buffer) {
    readers_.push_back(std::this_thread::get_id());
    if (reads_++ == failingRead_) Raise<EReadError>(std::string(kStreamReadError));
    const std::size_t length = std::min(buffer.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), length, buffer.begin());
    position_ += length;
    return length;
  }

  [[nodiscard]] std::size_t Reads() const { return reads_; }
  [[nodiscard]] const std::vector<std::thread::id>& Readers() const { return readers_; }

 private:
  Bytes bytes_;
  std::size_t failingRead_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::thread::id> readers_;
};

// Keeps what it is given; raises EWriteError on the write numbered `failingWrite` (from 0).
class FakeSink {
 public:
  explicit FakeSink(std::size_t failingWrite = SIZE_MAX) : failingWrite_(failingWrite) {}

  void Write(std::span<const std::uint8_t> bytes) {
    if (writes_++ == failingWrite_) Raise<EWriteError>(std::string(kStreamWriteError));
    if (bytes.empty()) ++emptyWrites_;
    written_.insert(written_.end(), bytes.begin(), bytes.end());
  }

  [[nodiscard]] const Bytes& Written() const { return written_; }
  [[nodiscard]] std::size_t Writes() const { return writes_; }
  [[nodiscard]] std::size_t EmptyWrites() const { return emptyWrites_; }

 private:
  std::size_t failingWrite_;
  std::size_t writes_ = 0;
  std::size_t emptyWrites_ = 0;
  Bytes written_;
};

std::optional<std::jthread> RefuseThread(std::function<void()> /*work*/) { return std::nullopt; }

struct Mode {
  const char* name;
  StreamPlan plan;
};

const Mode kModes[] = {
    {"one thread", {kBlock, false, &StartWorker}},
    {"overlapped", {kBlock, true, &StartWorker}},
    {"overlapped, second thread refused", {kBlock, true, &RefuseThread}},
};

// Ends the test program when the guarded scope has not finished within a minute: a stream that
// deadlocks would otherwise hang the whole run without saying where.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::minutes(1), [this] { return finished_; })) {
            std::fprintf(stderr, "deadlock: %s did not return\n", what);
            std::abort();
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::jthread thread_;  // last, so that it starts once the rest is made and is joined first
};

TEST(StreamReversed, WritesEveryByteReversedInOrder) {
  // Exact multiples of the block end the input on a block boundary: the read after the last
  // full block finds nothing, and nothing empty may reach the sink.
  const std::size_t kLengths[] = {
      0,          1,          kBlock - 1,      kBlock,     2 * kBlock, 3 * kBlock + 5,
      4 * kBlock, 5 * kBlock, 41 * kBlock + 3, 64 * kBlock};
  for (const Mode& mode : kModes) {
    for (const std::size_t length : kLengths) {
      SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(length) + " bytes");
      FakeSource source(Sample(length));
      FakeSink sink;
      {
        const Watchdog watchdog(mode.name);
        StreamReversed(source, sink, mode.plan);
      }
      EXPECT_EQ(sink.Written(), Reversed(Sample(length)));
      EXPECT_EQ(sink.EmptyWrites(), 0U);
      EXPECT_EQ(sink.Writes(), (length + kBlock - 1) / kBlock);
      // A read per block, then the one that finds the end; none after it.
      EXPECT_EQ(source.Reads(), (length + kBlock - 1) / kBlock + 1);
    }
  }
}

TEST(StreamReversed, AFailedReadIsRaisedAfterTheBlocksBeforeIt) {
  for (const Mode& mode : kModes) {
    for (const std::size_t failingRead : {0U, 1U, 6U}) {
      SCOPED_TRACE(std::string(mode.name) + ", read " + std::to_string(failingRead) + " fails");
      FakeSource source(Sample(20 * kBlock), failingRead);
      FakeSink sink;
      {
        const Watchdog watchdog(mode.name);
        EXPECT_THROW(StreamReversed(source, sink, mode.plan), EReadError);
      }
      EXPECT_EQ(source.Reads(), failingRead + 1);
      const Bytes before = Sample(failingRead * kBlock);
      EXPECT_EQ(sink.Written(), Reversed(before));
    }
  }
}

TEST(StreamReversed, AFailedWriteStopsTheReader) {
  constexpr std::size_t kBlocks = 200;
  for (const Mode& mode : kModes) {
    for (const std::size_t failingWrite : {0U, 1U, 7U}) {
      SCOPED_TRACE(std::string(mode.name) + ", write " + std::to_string(failingWrite) + " fails");
      FakeSource source(Sample(kBlocks * kBlock));
      FakeSink sink(failingWrite);
      {
        const Watchdog watchdog(mode.name);
        EXPECT_THROW(StreamReversed(source, sink, mode.plan), EWriteError);
      }
      EXPECT_EQ(sink.Writes(), failingWrite + 1);
      // The reader is at most the ring of four blocks ahead of the writer, and stops there.
      EXPECT_LE(source.Reads(), failingWrite + 4);
    }
  }
}

TEST(StreamReversed, AFailedWriteIsRaisedEvenWhenTheReaderFailsToo) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    FakeSource source(Sample(50 * kBlock), 3);
    FakeSink sink(1);
    const Watchdog watchdog(mode.name);
    try {
      StreamReversed(source, sink, mode.plan);
      ADD_FAILURE() << "nothing was raised";
    } catch (const Error& error) {
      EXPECT_EQ(error.ClassName(), "EWriteError");
    }
  }
}

TEST(StreamReversed, ReadsOnASecondThreadOnlyWhenOverlappedAndAllowed) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    FakeSource source(Sample(30 * kBlock));
    FakeSink sink;
    StreamReversed(source, sink, mode.plan);
    const bool expectWorker = mode.plan.overlapped && mode.plan.startWorker == &StartWorker;
    for (const std::thread::id reader : source.Readers()) {
      EXPECT_EQ(reader != std::this_thread::get_id(), expectWorker);
    }
  }
}

// Real files, for the plan made from what the input file tells before it is read.
class StreamPlanTest : public ::testing::Test {
 protected:
  std::string FileOf(std::uint64_t length) const {
    const Bytes bytes = Sample(static_cast<std::size_t>(length));
    const std::string name = std::to_string(length);
    directory_.Write(name, std::string(bytes.begin(), bytes.end()));
    return directory_ / name;
  }

 private:
  testing::ScratchDirectory directory_;
};

// Whatever the plan for a regular file, its buffer is no larger than the input or the block size
// asked for, nor on one thread than its block, a second thread reads only past the one-thread
// bound, and the bytes come out reversed.
TEST_F(StreamPlanTest, EveryPlanForARegularFileGivesItsReversedBytes) {
  for (const std::uint64_t length :
       {std::uint64_t{1}, std::uint64_t{64} << 10, std::uint64_t{kStreamBlockSize},
        std::uint64_t{kStreamBlockSize} + 1, kLargestInputOnOneThread, kLargestInputOnOneThread + 1}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    InputFile input = InputFile::Open(FileOf(length));
    EXPECT_FALSE(ReadsMayBlock(input));
    const StreamPlan plan = PlanStream(input);
    EXPECT_GT(plan.blockSize, 0U);
    EXPECT_LE(plan.blockSize, kStreamBlockSize);
    EXPECT_LE(plan.blockSize, length);
    EXPECT_EQ(plan.overlapped, length > kLargestInputOnOneThread);
    EXPECT_LE(plan.blockSize, plan.overlapped ? kStreamBlockSize : kOneThreadBlockSize);
    FakeSink sink;
    StreamReversed(SourceRef(input), SinkRef(sink), plan);
    EXPECT_EQ(sink.EmptyWrites(), 0U);
    EXPECT_TRUE(sink.Written() == Reversed(Sample(static_cast<std::size_t>(length))));
  }
}

TEST_F(StreamPlanTest, InputsOfUnknownLengthStayOnOneThread) {
  // An empty regular file reports no length, as procfs files do; a pipe may block.
  std::vector<std::string> paths = {FileOf(0)};
  if (std::filesystem::exists("/dev/zero")) paths.emplace_back("/dev/zero");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const InputFile input = InputFile::Open(path);
    EXPECT_TRUE(ReadsMayBlock(input));
    const StreamPlan plan = PlanStream(input);
    EXPECT_FALSE(plan.overlapped);
    EXPECT_EQ(plan.blockSize, kStreamBlockSize);
  }
}

}  // namespace
}  // namespace torvexa
