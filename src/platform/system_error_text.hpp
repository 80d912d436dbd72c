// The system's error numbers, and its own words for them.
#pragma once

#include <string>

namespace torvexa {

// "No such file or directory", "Access is denied", ...: English where the system has it, without
// a line end or a closing full stop.
[[nodiscard]] std::string SystemErrorText(int systemError);

// The error number the system gave the calling thread's last failed call.
[[nodiscard]] int LastSystemError() noexcept;

}  // namespace torvexa
