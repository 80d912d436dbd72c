#include "platform/posix/unnamed_link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/system_calls.hpp"

namespace torvexa::posix {

int LinkUnnamed(int file, int directory, const std::string& name) noexcept {
  // Linking by descriptor needs a capability most users lack; the /proc path needs /proc.
  if (linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  try {
    const std::string viaProc = ProcessDescriptorPath(file);
    if (linkat(AT_FDCWD, viaProc.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  } catch (...) {
    return ENOMEM;
  }
  return errno;
}

}  // namespace torvexa::posix
