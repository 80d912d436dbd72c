/*
 * Finds the running executable's own file name, without its directory, and an address's distance
 * from where it is loaded.
 */
#include "platform/program_image.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.hpp"

namespace torvexa {

std::string ProgramModuleName() {
  std::vector<wchar_t> path(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means a cut-off path, so the buffer doubles, from 261 to
    // 522.
    if (length < path.size()) {
      const std::string full = windows::Utf8FromWide({path.data(), length});
      const std::size_t separator = full.find_last_of("\\/");
      return separator == std::string::npos ? full : full.substr(separator + 1);
    }
    path.resize(path.size() * 2);
  }
}

std::uint64_t OffsetInProgramImage(std::uintptr_t address) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  // An address below the image's start gives 0, not a wrapped difference.
  return address >= start ? address - start : 0;
}

}  // namespace torvexa
