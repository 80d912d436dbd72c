// Windows hands the program its command line whole; it is split by the program's own rules.
#include <windows.h>

#include "platform/arguments.hpp"
#include "platform/command_line.hpp"

namespace torvexa {

Arguments::Arguments(int /*argc*/, const char* const* /*argv*/)
    : arguments_(SplitCommandLine(GetCommandLineA())) {}

const std::string& Arguments::At(std::size_t position) const noexcept {
  static const std::string kAbsent;
  return position < arguments_.size() ? arguments_[position] : kAbsent;
}

}  // namespace torvexa
