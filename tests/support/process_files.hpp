// What a running tool holds open and whether it waits, seen through /proc, so a test can tell how
// far it got.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace torvexa::testing {

// Waits until process `pid` holds open a file in `directory` that has no name there (an unnamed
// temporary file, or one already removed) or a hidden one; false after `patience`.
bool WaitForUnnamedFileIn(pid_t pid, const std::string& directory,
                          std::chrono::milliseconds patience = std::chrono::seconds(30));

// The file process `pid` holds open in `directory` without a name (an unnamed temporary file, or
// one already removed), opened for writing through /proc as its own user could; -1 when none
// appears within `patience`. The caller closes it.
int OpenUnnamedFileOf(pid_t pid, const std::string& directory,
                      std::chrono::milliseconds patience = std::chrono::seconds(30));

// Waits until process `pid` has begun to wait for another holder of a file (another run's lock,
// a lease): it sleeps between two tries, the only pause of a run; false after `patience`. The
// tool is a program of this machine's own kind, whose system call numbers the test shares.
bool WaitUntilWaitingForHolder(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace torvexa::testing
