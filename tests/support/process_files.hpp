// What files a running tool holds open, seen through /proc, so a test can tell how far it got.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace torvexa::testing {

// Waits until process `pid` holds open a file in `directory` that has no name there (an unnamed
// temporary file, or one already removed) or a hidden one; false after `patience`.
bool WaitForUnnamedFileIn(pid_t pid, const std::string& directory,
                          std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace torvexa::testing
