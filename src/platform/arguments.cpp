// The store every system's arguments land in; filling it is each system's own.
#include "platform/arguments.hpp"

namespace torvexa {

const std::string& Arguments::At(std::size_t position) const noexcept {
  static const std::string kAbsent;
  return position < arguments_.size() ? arguments_[position] : kAbsent;
}

namespace {

bool IsSeparator(char character) {
  const auto code = static_cast<unsigned char>(character);
  return code >= 0x01 && code <= 0x20;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  // A NUL ends the line, as it would a C string.
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  std::vector<std::string> arguments;
  std::size_t at = 0;
  for (;;) {
    while (at < commandLine.size() && IsSeparator(commandLine[at])) ++at;
    if (at >= commandLine.size()) return arguments;

    std::string argument;
    while (at < commandLine.size() && !IsSeparator(commandLine[at])) {
      if (commandLine[at] == '"') {
        const std::size_t closing = commandLine.find('"', at + 1);
        const std::size_t end = closing == std::string_view::npos ? commandLine.size() : closing;
        argument.append(commandLine.substr(at + 1, end - at - 1));
        at = closing == std::string_view::npos ? end : closing + 1;
      } else {
        argument.push_back(commandLine[at++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace torvexa
