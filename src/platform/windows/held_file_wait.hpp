// Another process, another run of the program among them, may hold a file open in a way that
// keeps this run out for now: the open fails with a sharing violation. Such an open is tried
// again within the run's one wait for other holders (RunWaitDeadline() and PauseForHolder() of
// platform/file_lock.hpp), as a lock is.
#pragma once

#include <windows.h>

namespace torvexa::windows {

// The error of an open that another holder of the file blocks for now.
[[nodiscard]] inline bool IsKeptOutByHolder(DWORD error) noexcept { return error == ERROR_SHARING_VIOLATION; }

}  // namespace torvexa::windows
