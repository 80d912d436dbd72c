// A large regular file is read and reversed on a worker thread while the main thread writes the
// blocks before, so the transform and the two copies overlap. Everything else is streamed on
// one thread: a small input finishes before a second thread would pay for itself, and a pipe or
// a device may block a read for ever, which a failed write could then not interrupt.
#include "reversal/stream_reversal.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "reversal/block_reversal.hpp"
#include "reversal/buffer.hpp"

namespace torvexa {

namespace {

constexpr std::size_t kBlockCount = 4;

struct Block {
  ByteBuffer bytes;
  std::size_t length = 0;
};

std::size_t ReadReversed(SourceRef source, Block& block) {
  block.length = source.Read(block.bytes);
  // An empty input never needs a kernel, nor the processor probe that chooses one.
  if (block.length != 0) ReverseBlock(block.bytes.data(), block.bytes.data(), block.length);
  return block.length;
}

void StreamOnOneThread(SourceRef source, SinkRef sink, Block& block) {
  while (ReadReversed(source, block) != 0) sink.Write({block.bytes.data(), block.length});
}

// The blocks form a ring that the reader fills in turn and the writer empties in the same
// order, so the count of each is all the two threads need to share. Each side has one way to
// end the stream: the reader ends the input, the writer stops the reader.
class BlockRing {
 public:
  // For the reader: the block to fill next, once the writer has emptied it; nothing once the
  // writer has stopped.
  std::optional<std::size_t> NextToFill() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return writerStopped_ || filled_ - emptied_ < kBlockCount; });
    if (writerStopped_) return std::nullopt;
    return filled_ % kBlockCount;
  }

  void Filled() {
    Update([this] { ++filled_; });
  }

  // For the reader: no block follows those filled; `failure` is what ended the reading early.
  void EndInput(std::exception_ptr failure) {
    Update([this, &failure] {
      inputEnded_ = true;
      readFailure_ = std::move(failure);
    });
  }

  // For the writer: the block to write next, once the reader has filled it; nothing once every
  // block of the input was taken. Raises the read failure after the blocks read before it.
  std::optional<std::size_t> NextToEmpty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inputEnded_ || emptied_ < filled_; });
    if (emptied_ < filled_) return emptied_ % kBlockCount;
    if (readFailure_) std::rethrow_exception(readFailure_);
    return std::nullopt;
  }

  void Emptied() {
    Update([this] { ++emptied_; });
  }

  // For the writer: the reader ends before its next block.
  void StopReader() {
    Update([this] { writerStopped_ = true; });
  }

 private:
  template <class Change>
  void Update(Change change) {
    {
      const std::lock_guard lock(mutex_);
      change();
    }
    // At most one thread waits at a time: the reader waits only when every block is filled, the
    // writer only when none is.
    changed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;
  std::size_t emptied_ = 0;
  bool inputEnded_ = false;
  bool writerStopped_ = false;
  std::exception_ptr readFailure_;
};

class OverlappedStream {
 public:
  OverlappedStream(SourceRef source, SinkRef sink, std::size_t blockSize) : source_(source), sink_(sink) {
    for (Block& block : blocks_) block.bytes = AllocateBuffer(blockSize);
  }

  void Run(WorkerStarter startWorker) {
    const std::optional<std::jthread> reader = startWorker([this] { ReadAll(); });
    if (!reader) {
      StreamOnOneThread(source_, sink_, blocks_[0]);
      return;
    }
    try {
      WriteAll();
    } catch (...) {
      ring_.StopReader();  // the reader ends after the block it is on; the jthread joins it
      throw;
    }
  }

 private:
  void ReadAll() noexcept {
    try {
      while (const std::optional<std::size_t> index = ring_.NextToFill()) {
        if (ReadReversed(source_, blocks_[*index]) == 0) break;
        ring_.Filled();
      }
      ring_.EndInput(nullptr);
    } catch (...) {
      ring_.EndInput(std::current_exception());
    }
  }

  void WriteAll() {
    while (const std::optional<std::size_t> index = ring_.NextToEmpty()) {
      const Block& block = blocks_[*index];
      sink_.Write({block.bytes.data(), block.length});
      ring_.Emptied();
    }
  }

  SourceRef source_;
  SinkRef sink_;
  std::array<Block, kBlockCount> blocks_;
  BlockRing ring_;
};

}  // namespace

bool ReadsMayBlock(const InputFile& input) noexcept {
  // InputFile knows a length only for a regular file that reports one.
  return !input.KnownLength().has_value();
}

StreamPlan PlanStream(const InputFile& input, std::size_t blockSize) noexcept {
  if (ReadsMayBlock(input)) return StreamPlan{.blockSize = blockSize};
  return PlanStream(*input.KnownLength(), blockSize);
}

StreamPlan PlanStream(std::uint64_t length, std::size_t blockSize) noexcept {
  StreamPlan plan;
  plan.blockSize = blockSize;
  if (length > kLargestInputOnOneThread) {
    plan.overlapped = true;
  } else {
    plan.blockSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::min(blockSize, kOneThreadBlockSize), length));
  }
  return plan;
}

void StreamReversed(SourceRef source, SinkRef sink, const StreamPlan& plan) {
  if (!plan.overlapped) {
    Block block{AllocateBuffer(plan.blockSize)};
    StreamOnOneThread(source, sink, block);
    return;
  }
  OverlappedStream stream(source, sink, plan.blockSize);
  stream.Run(plan.startWorker);
}

}  // namespace torvexa
