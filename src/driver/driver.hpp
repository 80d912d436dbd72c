// The run of the tool, from the greeting to the last file written.
#pragma once

#include "console/console.hpp"
#include "platform/arguments.hpp"

namespace torvexa {

// Greets, checks the input, warns before an in-place rewrite and reverses the file. Every
// failure is raised as an Error for the caller to report; a missing input is not a failure.
void RunTorvexa(const Arguments& arguments, Console& console);

}  // namespace torvexa
