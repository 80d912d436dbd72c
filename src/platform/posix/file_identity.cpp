/*
 * Takes the identity from the open handle, not a name, so renaming the file meanwhile changes
 * nothing.
 */
#include "platform/file_identity.hpp"

#include "platform/posix/file_status.hpp"

namespace torvexa {

std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept {
  struct stat status {};
  if (!handle.IsOpen() || fstat(handle.Get(), &status) != 0) return std::nullopt;
  return posix::IdentityFromStatus(status);
}

}  // namespace torvexa
