#include "platform/posix/file_status.hpp"

#include <unistd.h>

namespace torvexa::posix {

bool IsPlantedEntry(const struct stat& directory, const struct stat& entry) noexcept {
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  const uid_t caller = geteuid();
  return shared && entry.st_uid != caller && entry.st_uid != directory.st_uid;
}

}  // namespace torvexa::posix
