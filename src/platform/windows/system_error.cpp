/*
 * Returns Windows error codes as int; the last one is per thread and later calls may overwrite it.
 */
#include "platform/system_error.hpp"

#include <windows.h>

namespace torvexa {

int LastSystemError() noexcept { return static_cast<int>(GetLastError()); }

int FileTooLargeError() noexcept { return ERROR_FILE_TOO_LARGE; }

}  // namespace torvexa
