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

// Ranges start on a boundary of this size, so that no two threads share a page, nor a huge page
// where the file system gives them.
constexpr std::uint64_t kRangeAlignment = std::uint64_t{2} << 20;

MappingOverride& Override() noexcept {
  static MappingOverride override;
  return override;
}

void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

// Worse outcomes come later: the one reported is the most telling of the threads'.
FillOutcome Worse(FillOutcome a, FillOutcome b) noexcept { return std::max(a, b); }

// The start of range `index` of `count` over `length` bytes.
std::uint64_t RangeStart(std::uint64_t length, unsigned count, unsigned index) noexcept {
  if (index >= count) return length;
  const std::uint64_t even = length / count * index;
  return std::min(length, even / kRangeAlignment * kRangeAlignment);
}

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
  if (error != 0) Raise<EWriteError>(std::string(kStreamWriteError), error);
  if (!mapped) return false;
  if (override.taken != nullptr) override.taken(threads);
  // Chosen before the threads start, so that each finds it made.
  static_cast<void>(ChosenKernel());

  std::atomic<bool> stop{false};
  std::vector<FillOutcome> outcomes(threads, FillOutcome::kDone);
  const auto fill = [&](unsigned index) {
    const FillOutcome outcome =
        FillKeepingHoles(*mapped, input.Handle(), RangeStart(length, threads, index),
                         RangeStart(length, threads, index + 1), kStreamBlockSize, ReverseInPlace, stop);
    if (outcome != FillOutcome::kDone) stop.store(true, std::memory_order_relaxed);
    outcomes[index] = outcome;
  };
  {
    std::vector<std::optional<std::jthread>> workers(threads);
    for (unsigned index = 1; index < threads; ++index)
      workers[index] = StartWorker([&fill, index] { fill(index); });
    fill(0);
    // A thread the system refused: its range is filled here.
    for (unsigned index = 1; index < threads; ++index) {
      if (!workers[index]) fill(index);
    }
  }
  FillOutcome outcome = FillOutcome::kDone;
  for (const FillOutcome each : outcomes) outcome = Worse(outcome, each);
  RaiseFor(outcome);
  output.WroteDirectly(length);
  return true;
}

}  // namespace torvexa
