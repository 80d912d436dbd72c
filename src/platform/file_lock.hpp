// Turn-taking between runs of the program on the same file, through locks the system drops by
// itself when a process ends.
#pragma once

#include <chrono>
#include <thread>

#include "platform/file_handle.hpp"

namespace torvexa {

// How long a run waits for another's turn on a file, or for a lease holder to let go: long
// enough for another run to finish a typical firmware image, short enough that a process holding
// a file for ever cannot hang a run.
inline constexpr std::chrono::milliseconds kPatienceForOtherRuns{5000};

// Every wait of a run for another holder of its files (another run's lock, a lease, a file held
// open) draws on one allowance: the moment fixed here, when the first wait begins, ends them all,
// so that a run waits kPatienceForOtherRuns in all, however many files and steps it waits at.
// Call it only once a wait has begun.
[[nodiscard]] inline std::chrono::steady_clock::time_point RunWaitDeadline() noexcept {
  static const auto deadline = std::chrono::steady_clock::now() + kPatienceForOtherRuns;
  return deadline;
}

// True until the run's wait deadline has passed. A run that starts over because another changed
// its file meanwhile waits for that other as well, and asks this before each fresh start.
[[nodiscard]] inline bool WithinRunWait() noexcept {
  return std::chrono::steady_clock::now() < RunWaitDeadline();
}

// One step of a wait for another holder to let go: a short pause, and true; false, at once, when
// the run's wait deadline has passed.
[[nodiscard]] inline bool PauseForHolder() noexcept {
  if (!WithinRunWait()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

enum class LockOutcome {
  kHeld,              // held until the handle is closed
  kHeldAfterWaiting,  // held, after another holder let go: the file may have changed meanwhile
  kUnsupported,       // the file system keeps no such locks: go on without
  kBusy,              // another holder kept it until the run's wait deadline
};

// Locks the whole file: `exclusive` for a run that rewrites it (the handle must be open for
// writing), shared for one that only reads it.
[[nodiscard]] LockOutcome LockForRun(const FileHandle& file, bool exclusive) noexcept;

}  // namespace torvexa
