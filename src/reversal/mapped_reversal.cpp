#include "reversal/mapped_reversal.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "platform/file_io.hpp"
#include "platform/mapped_output.hpp"
#include "platform/threads.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/buffer.hpp"
#include "reversal/holes.hpp"
#include "reversal/stream_reversal.hpp"

namespace torvexa {

namespace {

// The threads take the output a piece at a time, the next one not yet taken, so that a thread
// slowed by other work on the machine takes fewer and all finish together. A piece starts on a
// boundary of its own size, so that no two threads share a page, nor a huge page where the file
// system gives them; and each thread lets go of the pages of a piece it has filled, so that
// the pages mapped at once stay a few pieces' worth, whatever the size of the file.
constexpr std::uint64_t kPieceSize = std::uint64_t{4} << 20;

// Hands out the pieces of an output, each once, to any thread that asks.
class PieceCounter {
 public:
  explicit PieceCounter(std::uint64_t length) noexcept : length_(length) {}

  // The next piece not yet taken; nothing once all are.
  std::optional<ByteRange> Take() noexcept {
    const std::uint64_t piece = next_.fetch_add(1, std::memory_order_relaxed);
    if (piece >= (length_ + kPieceSize - 1) / kPieceSize) return std::nullopt;
    const std::uint64_t begin = piece * kPieceSize;
    return ByteRange{.begin = begin, .end = std::min(length_, begin + kPieceSize)};
  }

  // Where the pieces no thread took begin, once no thread takes any more.
  [[nodiscard]] std::uint64_t Untaken() const noexcept {
    const std::uint64_t taken = next_.load(std::memory_order_relaxed);
    return taken >= (length_ + kPieceSize - 1) / kPieceSize ? length_ : taken * kPieceSize;
  }

 private:
  std::uint64_t length_;
  std::atomic<std::uint64_t> next_{0};
};

void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

// Worse outcomes come later: the one reported is the most telling of the threads'.
FillOutcome Worse(FillOutcome a, FillOutcome b) noexcept { return std::max(a, b); }

void RaiseFor(FillOutcome outcome) {
  switch (outcome) {
    case FillOutcome::kDone:
    case FillOutcome::kUnmapped:
    case FillOutcome::kStopped:
      return;
    case FillOutcome::kReadFailed:
      RaiseReadError(RuleCause(Rule::kInputUnreadable));
    case FillOutcome::kInputShort:
      RaiseReadError(RuleCause(Rule::kInputChanged));
    case FillOutcome::kOutputFault:
      RaiseWriteError(RuleCause(Rule::kOutputPageLost));
  }
}

// Writes the reversed bytes of `input` in `range` into `output` at their own offsets through
// `buffer`, as the stream would, leaving the holes of `data` (from DataRanges()) alone.
void StreamRange(const FileHandle& input, const std::vector<ByteRange>& data, ByteRange range,
                 const FileHandle& output, ByteBuffer& buffer) {
  for (const ByteRange& stored : data) {
    for (std::uint64_t at = std::max(range.begin, stored.begin); at < std::min(range.end, stored.end);) {
      const auto length = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), std::min(range.end, stored.end) - at));
      int error = 0;
      const std::optional<std::size_t> got = ReadAt(input, {buffer.data(), length}, at, error);
      // A file that ends before the length it had when opened was cut short meanwhile.
      if (!got) RaiseReadError(SystemCause(error));
      if (*got < length) RaiseReadError(RuleCause(Rule::kInputChanged));
      ReverseInPlace(buffer.data(), length);
      if (const int failed = WriteAllAt(output, {buffer.data(), length}, at); failed != 0)
        RaiseWriteError(SystemCause(failed));
      at += length;
    }
  }
}

}  // namespace

bool ReverseThroughMapping(const FileHandle& input, std::uint64_t length, const FileHandle& output,
                           unsigned threads) {
  int error = 0;
  const std::optional<MappedOutput> mapped = MappedOutput::Map(output, length, error);
  if (error != 0) RaiseWriteError(SystemCause(error));
  if (!mapped) return false;
  // Chosen before the threads start, so that each finds it made.
  static_cast<void>(ChosenKernel());

  const std::vector<ByteRange> data = DataRanges(input, length);
  // Taken before the threads, whose stacks and windows may leave no room for it when the fill
  // has to stream what it could not map.
  ByteBuffer buffer = AllocateBuffer(kStreamBlockSize);
  PieceCounter pieces(length);
  std::atomic<bool> stop{false};
  std::vector<FillOutcome> outcomes(threads, FillOutcome::kDone);
  // The piece each thread could not map, if any: it takes no more, and the stream writes it.
  std::vector<std::optional<ByteRange>> unmapped(threads);
  const auto fill = [&](unsigned index) {
    while (const std::optional<ByteRange> piece = pieces.Take()) {
      const FillOutcome outcome = FillKeepingHoles(*mapped, input, data, piece->begin, piece->end,
                                                   kStreamBlockSize, ReverseInPlace, stop);
      if (outcome == FillOutcome::kUnmapped) {
        unmapped[index] = piece;
        return;
      }
      if (outcome != FillOutcome::kDone) {
        stop.store(true, std::memory_order_relaxed);
        outcomes[index] = outcome;
        return;
      }
    }
  };
  {
    // A thread the system refused takes no pieces: the others fill them.
    std::vector<std::optional<std::jthread>> workers(threads);
    for (unsigned index = 1; index < threads; ++index)
      workers[index] = StartWorker([&fill, index] { fill(index); });
    fill(0);
  }
  FillOutcome outcome = FillOutcome::kDone;
  for (const FillOutcome each : outcomes) outcome = Worse(outcome, each);
  RaiseFor(outcome);
  // What no window could be mapped for (a limit on the address space, an offset a 32-bit
  // process does not map) goes into the same file, streamed: the pieces given up, each filled
  // again whole, and those no thread took.
  for (const std::optional<ByteRange>& piece : unmapped) {
    if (piece) StreamRange(input, data, *piece, output, buffer);
  }
  StreamRange(input, data, {.begin = pieces.Untaken(), .end = length}, output, buffer);
  return true;
}

}  // namespace torvexa
