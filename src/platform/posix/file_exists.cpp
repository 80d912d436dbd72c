/*
 * True for a path that leads, through any links, to something other than a directory.
 */
#include <sys/stat.h>

#include "platform/file_system.hpp"

namespace torvexa {

bool FileExists(const std::string& path) noexcept {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace torvexa
