// The line after an error report, or after the not-found text, that tells a person what failed
// and why. Its wording is for people and may change; scripts read standard output and the exit
// status.
#pragma once

#include <string>
#include <string_view>

#include "errors/cause.hpp"

namespace torvexa {

// "torvexa: <name>: <cause>" and LF: the system's text for its error, or what the rule that
// refused saw. `name` is shown safely (see ShownSafely), wherever the line goes; so is the
// directory a rule names.
[[nodiscard]] std::string FormatCauseLine(std::string_view name, const Cause& cause);

}  // namespace torvexa
