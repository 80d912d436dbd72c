// Standard output as the operating system offers it, below the console's buffering.
#pragma once

#include <string_view>

namespace torvexa {

struct StandardOutputKind {
  bool usable = false;      // a valid handle whose device type can be determined
  bool isTerminal = false;  // lines are handed over as they end
};

[[nodiscard]] StandardOutputKind OpenStandardOutput() noexcept;

// Writes all of `bytes`; returns 0, or the system error number of the write that failed.
[[nodiscard]] int WriteStandardOutput(std::string_view bytes) noexcept;

}  // namespace torvexa
