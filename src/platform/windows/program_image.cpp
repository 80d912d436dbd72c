#include "platform/program_image.hpp"

#include <windows.h>

#include <array>

namespace torvexa {

std::string ProgramModuleName() {
  std::array<char, MAX_PATH + 1> path{};
  const DWORD length = GetModuleFileNameA(nullptr, path.data(), MAX_PATH);
  const std::string full(path.data(), length);
  const std::size_t separator = full.find_last_of("\\/");
  return separator == std::string::npos ? full : full.substr(separator + 1);
}

std::uint64_t OffsetInProgramImage(std::uintptr_t address) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
  return address >= start ? address - start : 0;
}

}  // namespace torvexa
