// Giving an unnamed file (O_TMPFILE) a name once its content is complete.
#pragma once

#include <string>

namespace torvexa::posix {

// Links the unnamed file open as `file` under `name` in `directory`; 0 or the system error
// number (EEXIST when the name is taken).
[[nodiscard]] int LinkUnnamed(int file, int directory, const std::string& name) noexcept;

}  // namespace torvexa::posix
