// The command-line arguments by position, the way the tool numbers them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvexa {

class Arguments {
 public:
  // Position 0 is the program. An empty argument keeps its position, so `torvexa "" a` names an
  // empty input and `a` as the output. No argument is an option: "-x" is a file name like any
  // other. Each system fills the store its own way; reading it is shared.
  Arguments(int argc, const char* const* argv);

  // The argument at `position`, or empty text when there is none.
  [[nodiscard]] const std::string& At(std::size_t position) const noexcept;

  // How many positions there are, the program's included.
  [[nodiscard]] std::size_t Count() const noexcept { return arguments_.size(); }

 private:
  std::vector<std::string> arguments_;
};

// Splitting a raw command line into arguments, for a system that hands a program its command
// line whole.
// The arguments of `commandLine`, position 0 first. Every character from 0x01 to 0x20 separates
// arguments; a double quote opens a stretch that ends at the next double quote or at the end of
// the line, in which those characters belong to the argument; the quotes are dropped, and quoted
// and unquoted stretches side by side form one argument. There is no escape character, so a
// backslash is an ordinary character. A pair of double quotes that stands alone is an empty
// argument in its place; one next to other text adds nothing to it (`""abc` is `abc`).
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace torvexa
