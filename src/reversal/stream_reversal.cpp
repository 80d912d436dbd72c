// A regular file is read and reversed on a worker thread while the main thread writes the
// blocks before, so the transform and the two copies overlap. Other inputs (pipes, devices) may
// block a read for ever, which a failed write could then not interrupt; they are streamed on
// one thread.
#include "reversal/stream_reversal.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/worker_thread.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/buffer.hpp"

namespace torvexa {

namespace {

constexpr std::size_t kBlockCount = 4;

struct Block {
  ByteBuffer bytes;
  std::size_t length = 0;
};

// Block numbers handed from one thread to the other.
class Handoff {
 public:
  static constexpr std::size_t kStop = kBlockCount;

  void Push(std::size_t block) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(block);
    }
    ready_.notify_one();
  }

  // Drops what was handed over and not yet taken: the next Pop() returns kStop.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      queue_.clear();
      queue_.push_back(kStop);
    }
    ready_.notify_one();
  }

  std::size_t Pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    const std::size_t block = queue_.front();
    queue_.pop_front();
    return block;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::size_t> queue_;
};

std::size_t ReadReversed(InputFile& input, Block& block) {
  block.length = input.Read(block.bytes);
  ReverseBlock(block.bytes.data(), block.bytes.data(), block.length);
  return block.length;
}

void StreamOnOneThread(InputFile& input, OutputFile& output, Block& block) {
  while (ReadReversed(input, block) != 0) output.Write({block.bytes.data(), block.length});
}

class OverlappedStream {
 public:
  OverlappedStream(InputFile& input, OutputFile& output, std::size_t blockSize)
      : input_(input), output_(output) {
    for (Block& block : blocks_) block.bytes = AllocateBuffer(blockSize);
    for (std::size_t index = 0; index < kBlockCount; ++index) free_.Push(index);
  }

  void Run() {
    std::optional<std::jthread> reader = StartWorker([this] { ReadAll(); });
    if (!reader) {
      StreamOnOneThread(input_, output_, blocks_[0]);
      return;
    }
    try {
      WriteAll();
    } catch (...) {
      free_.Stop();  // the reader ends after the block it is on
      throw;
    }
  }

 private:
  void ReadAll() {
    for (;;) {
      const std::size_t index = free_.Pop();
      if (index == Handoff::kStop) return;
      try {
        if (ReadReversed(input_, blocks_[index]) == 0) {
          filled_.Push(index);
          return;
        }
      } catch (...) {
        readFailure_ = std::current_exception();
        filled_.Push(Handoff::kStop);
        return;
      }
      filled_.Push(index);
    }
  }

  void WriteAll() {
    for (;;) {
      const std::size_t index = filled_.Pop();
      if (index == Handoff::kStop) std::rethrow_exception(readFailure_);
      const Block& block = blocks_[index];
      if (block.length == 0) return;
      output_.Write({block.bytes.data(), block.length});
      free_.Push(index);
    }
  }

  InputFile& input_;
  OutputFile& output_;
  std::array<Block, kBlockCount> blocks_;
  Handoff free_;
  Handoff filled_;
  std::exception_ptr readFailure_;  // set by the reader before it hands over kStop
};

}  // namespace

void StreamReversed(InputFile& input, OutputFile& output, std::size_t blockSize) {
  if (!input.KnownLength()) {
    Block block{AllocateBuffer(blockSize)};
    StreamOnOneThread(input, output, block);
    return;
  }
  OverlappedStream stream(input, output, blockSize);
  stream.Run();
}

}  // namespace torvexa
