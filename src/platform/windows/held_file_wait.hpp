// Another process, another run of the program among them, may hold a file open in a way that
// keeps this run out for now: the open fails with a sharing violation. Such an open is tried
// again within the run's one wait for other holders (see RunWaitDeadline), as a lock is.
#pragma once

#include <windows.h>

#include "platform/file_lock.hpp"

namespace torvexa::windows {

// The error of an open that another holder of the file blocks for now.
[[nodiscard]] bool IsKeptOutByHolder(DWORD error) noexcept;

// The pause between such tries is the one every wait for another holder takes.
using torvexa::PauseForHolder;

}  // namespace torvexa::windows
