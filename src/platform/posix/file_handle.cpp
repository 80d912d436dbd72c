#include "platform/file_handle.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace torvexa {

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  // Never retried: after EINTR the descriptor is already gone on Linux.
  const int result = close(std::exchange(native_, kInvalid));
  return result == 0 ? 0 : errno;
}

}  // namespace torvexa
