// The run of the tool, from the greeting to the last file written.
#pragma once

#include "console/console.hpp"
#include "platform/arguments.hpp"

namespace torvexa {

// Greets, checks the input, warns before an in-place rewrite and reverses the file. Returns the
// exit status of a run no error ended: 0 when the file was written or no input was named, 1
// when argument 1 names nothing there to read. Every failure is raised as an Error for the
// caller to report.
[[nodiscard]] int RunTorvexa(const Arguments& arguments, Console& console);

}  // namespace torvexa
