// The command-line arguments by position, the way the tool numbers them.
#pragma once

#include <string>
#include <vector>

namespace torvexa {

class Arguments {
 public:
  // Position 0 is the program. Empty arguments take no position, so `torvexa "" a` names `a`
  // as argument 1. No argument is an option: "-x" is a file name like any other. Each system
  // fills the store its own way; reading it is shared.
  Arguments(int argc, const char* const* argv);

  // The argument at `position`, or empty text when there is none.
  [[nodiscard]] const std::string& At(std::size_t position) const noexcept;

 private:
  std::vector<std::string> arguments_;
};

}  // namespace torvexa
