#include "platform/file_handle.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_status.hpp"

namespace torvexa {

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  // Never retried: after EINTR the descriptor is already gone on Linux.
  const int result = close(std::exchange(native_, kInvalid));
  return result == 0 ? 0 : errno;
}

std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept {
  struct stat status {};
  if (!handle.IsOpen() || fstat(handle.Get(), &status) != 0) return std::nullopt;
  return posix::IdentityFromStatus(status);
}

}  // namespace torvexa
