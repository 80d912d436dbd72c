// The error code the system left for the calling thread's last failed call, for portable code
// that raises after a primitive reported failure without its code.
#pragma once

namespace torvexa {

// errno on POSIX, GetLastError() on Windows; read it before any other call can change it.
[[nodiscard]] int LastSystemError() noexcept;

// The code a write past the process's file-size limit fails with (EFBIG on POSIX).
[[nodiscard]] int FileTooLargeError() noexcept;

}  // namespace torvexa
