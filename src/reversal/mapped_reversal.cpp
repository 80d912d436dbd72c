#include "reversal/mapped_reversal.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "platform/mapped_output.hpp"
#include "platform/usable_cores.hpp"
#include "platform/worker_thread.hpp"
#include "reversal/block_reversal.hpp"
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

struct Piece {
  std::uint64_t begin;
  std::uint64_t end;
};

// Hands out the pieces of an output, each once, to any thread that asks.
class PieceCounter {
 public:
  explicit PieceCounter(std::uint64_t length) noexcept : length_(length) {}

  // The next piece not yet taken; nothing once all are.
  std::optional<Piece> Take() noexcept {
    const std::uint64_t piece = next_.fetch_add(1, std::memory_order_relaxed);
    if (piece >= (length_ + kPieceSize - 1) / kPieceSize) return std::nullopt;
    const std::uint64_t begin = piece * kPieceSize;
    return Piece{.begin = begin, .end = std::min(length_, begin + kPieceSize)};
  }

 private:
  std::uint64_t length_;
  std::atomic<std::uint64_t> next_{0};
};

MappingOverride& Override() noexcept {
  static MappingOverride override;
  return override;
}

void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

// Worse outcomes come later: the one reported is the most telling of the threads'.
FillOutcome Worse(FillOutcome a, FillOutcome b) noexcept { return std::max(a, b); }

void RaiseFor(FillOutcome outcome) {
  switch (outcome) {
    case FillOutcome::kDone:
    case FillOutcome::kStopped:
      return;
    case FillOutcome::kReadFailed:
    case FillOutcome::kInputShort:
      Raise<EReadError>(std::string(kStreamReadError));
    case FillOutcome::kOutputFault:
      Raise<EWriteError>(std::string(kStreamWriteError));
  }
}

}  // namespace

unsigned MappingThreads(std::uint64_t length, unsigned cores) noexcept {
  if (length < kSmallestMappedInput || cores < kFewestCoresForMapping) return 0;
  return std::min(cores, kMostMappingThreads);
}

void OverrideMapping(const MappingOverride& override) noexcept { Override() = override; }

bool ReverseThroughMapping(InputFile& input, OutputFile& output) {
  const MappingOverride& override = Override();
  if (override.way == MappingOverride::Way::kStreamed || ReadsMayBlock(input)) return false;
  const std::uint64_t length = *input.KnownLength();
  // Decided before any system call, so that a small file's run costs nothing more.
  const bool forced = override.way == MappingOverride::Way::kMapped;
  if (!forced && length < kSmallestMappedInput) return false;
  const FileHandle* file = output.UnwrittenUnnamedFile();
  if (file == nullptr) return false;
  const unsigned cores = UsableCores();
  unsigned threads = MappedOutput::Pays(*file) ? MappingThreads(length, cores) : 0;
  if (forced)
    threads = override.threads != 0 ? override.threads : std::max(1U, std::min(cores, kMostMappingThreads));
  if (threads == 0) return false;

  int error = 0;
  const std::optional<MappedOutput> mapped = MappedOutput::Map(*file, length, error);
  if (error != 0) Raise<EWriteError>(std::string(kStreamWriteError));
  if (!mapped) return false;
  if (override.taken != nullptr) override.taken(threads);
  // Chosen before the threads start, so that each finds it made.
  static_cast<void>(ChosenKernel());

  PieceCounter pieces(length);
  std::atomic<bool> stop{false};
  std::vector<FillOutcome> outcomes(threads, FillOutcome::kDone);
  const auto fill = [&](unsigned index) {
    while (const std::optional<Piece> piece = pieces.Take()) {
      const FillOutcome outcome = FillKeepingHoles(*mapped, input.Handle(), piece->begin, piece->end,
                                                   kStreamBlockSize, ReverseInPlace, stop);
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
  output.WroteDirectly(length);
  return true;
}

}  // namespace torvexa
