// The run of the tool, from the greeting to the last file written, and its report when it fails.
#pragma once

#include "console/console.hpp"
#include "errors/errors.hpp"
#include "platform/arguments.hpp"

namespace torvexa {

// Greets, checks the names, warns before an in-place rewrite and reverses the file. Returns the
// exit status of a run no error ended: 0 when the file was written or no input was named, 1
// when the names were refused or argument 1 names nothing there to read (the usage text and
// the cause line written). Every failure is raised as an Error for ReportFailure.
[[nodiscard]] int RunTorvexa(const Arguments& arguments, Console& console);

// The report of `error`, which ended the run, on the console, and its cause line on standard
// error. Never fails.
void ReportFailure(const Arguments& arguments, Console& console, const Error& error) noexcept;

}  // namespace torvexa
