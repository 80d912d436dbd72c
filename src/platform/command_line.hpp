// Splitting a raw command line into arguments, for a system that hands a program its command
// line whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvexa {

// The arguments of `commandLine`, position 0 first. Every character from 0x01 to 0x20 separates
// arguments; a double quote opens a stretch that ends at the next double quote or at the end of
// the line, in which those characters belong to the argument; the quotes are dropped, and quoted
// and unquoted stretches side by side form one argument. There is no escape character, so a
// backslash is an ordinary character. A pair of double quotes at the start of an argument is
// skipped like a blank: an empty quoted argument takes no position.
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace torvexa
