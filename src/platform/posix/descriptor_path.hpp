// The path through /proc that reaches the file an open descriptor holds, whatever has become of
// the file's names: for a file that has none, or a handle that only names one (O_PATH).
#pragma once

#include <string>

namespace torvexa::posix {

[[nodiscard]] inline std::string ProcessDescriptorPath(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace torvexa::posix
