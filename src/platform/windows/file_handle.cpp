/*
 * Closes a native handle once, forgetting it even when the close fails, and returns the system's
 * error number.
 */
#include "platform/file_handle.hpp"

#include <windows.h>

#include <utility>

namespace torvexa {

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kInvalid)));
  return closed != 0 ? 0 : static_cast<int>(GetLastError());
}

}  // namespace torvexa
