// Standard output and standard error as the operating system offers them, below the console's
// buffering.
#pragma once

#include <string_view>

#include "errors/errors.hpp"
#include "platform/file_handle.hpp"

namespace torvexa {

enum class StandardStream { kOutput, kError };

struct StandardOutputKind {
  bool usable = false;      // a valid handle whose device type can be determined
  bool isTerminal = false;  // lines are handed over as they end
};

// What `stream` is, looked at without opening or writing anything.
[[nodiscard]] StandardOutputKind ProbeStandardStream(StandardStream stream) noexcept;

// Writes all of `bytes`; returns 0, or the system error number of the write that failed.
[[nodiscard]] int WriteStandardStream(StandardStream stream, std::string_view bytes) noexcept;

// True when `stream` writes to the file or pipe `identity`.
[[nodiscard]] bool StandardStreamWritesTo(StandardStream stream, const FileIdentity& identity) noexcept;

// Gives closed standard input and standard error the null device, so that no file the program
// opens takes their places, where the console would write into it. Standard output is left as
// it is: a closed one is the console's failure to report.
void OccupyClosedStandardStreams() noexcept;

// Turns a failed console write's system error into the EInOutError the user sees.
// `systemError` is the operating system's error number of the failed write.
[[nodiscard]] EInOutError InOutErrorFromSystem(int systemError);

}  // namespace torvexa
