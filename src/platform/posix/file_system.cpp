/*
 * Looks paths up with stat, which follows links, so both answers concern the file a link leads to,
 * and a dangling link counts as absent.
 */
#include "platform/file_system.hpp"

#include <sys/stat.h>

#include "platform/posix/file_status.hpp"

namespace torvexa {

bool FileExists(const std::string& path) noexcept {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::optional<FileIdentity> IdentityAt(const std::string& path) noexcept {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return posix::IdentityFromStatus(status);
}

}  // namespace torvexa
