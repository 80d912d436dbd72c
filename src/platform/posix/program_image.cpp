/*
 * Names the running executable and turns code addresses into offsets from the start of its loaded
 * image.
 */
#include "platform/program_image.hpp"

#include <unistd.h>

#include <array>

// Set by the linker at the first byte of the executable's image, wherever it was loaded.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace torvexa {

std::string ProgramModuleName() {
  std::array<char, 4096> target{};
  const ssize_t length = readlink("/proc/self/exe", target.data(), target.size() - 1);
  // readlink adds no terminator, so the length bounds the string; a failed call falls back to the
  // name used at invocation.
  std::string path = length > 0 ? std::string(target.data(), static_cast<std::size_t>(length))
                                : std::string(program_invocation_name);
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux appends this once the running file is unlinked: "/opt/tool (deleted)" still yields
  // "tool".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t OffsetInProgramImage(std::uintptr_t address) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  return address >= start ? address - start : 0;
}

}  // namespace torvexa
