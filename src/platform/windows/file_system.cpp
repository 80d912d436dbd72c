#include <windows.h>

#include "platform/file_system.hpp"

namespace torvexa {

bool FileExists(const std::string& path) noexcept {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace torvexa
