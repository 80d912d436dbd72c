// Facts about the running program's own image, for the error report.
#pragma once

#include <cstdint>
#include <string>

namespace torvexa {

// The executable's file name without its directory.
[[nodiscard]] std::string ProgramModuleName();

// `address` as an offset from the start of the loaded executable, the figure that
// `addr2line -e <executable>` resolves; 0 for an address outside the image.
[[nodiscard]] std::uint64_t OffsetInProgramImage(std::uintptr_t address) noexcept;

}  // namespace torvexa
