// Turn-taking between runs of the program on the same file, through locks the system drops by
// itself when a process ends.
#pragma once

#include <chrono>

#include "platform/file_handle.hpp"

namespace torvexa {

// How long a run waits for another's turn on a file, or for a lease holder to let go: long
// enough for another run to finish a typical firmware image, short enough that a process holding
// a file for ever cannot hang a run.
inline constexpr std::chrono::milliseconds kPatienceForOtherRuns{5000};

enum class LockOutcome {
  kHeld,              // held until the handle is closed
  kHeldAfterWaiting,  // held, after another holder let go: the file may have changed meanwhile
  kUnsupported,       // the file system keeps no such locks: go on without
  kBusy,              // another holder kept it for the whole of `patience`
};

// Locks the whole file: `exclusive` for a run that rewrites it (the handle must be open for
// writing), shared for one that only reads it.
[[nodiscard]] LockOutcome LockForRun(const FileHandle& file, bool exclusive,
                                     std::chrono::milliseconds patience) noexcept;

}  // namespace torvexa
