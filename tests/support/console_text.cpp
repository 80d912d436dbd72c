#include <optional>
#include <regex>

#include "support/console_text.hpp"

namespace torvexa::testing {

std::optional<Report> FindReport(const std::string& console) {
  static const std::regex kReport(
      "^([\\s\\S]*)Exception (E[A-Za-z]+) in module torvexa at ([0-9A-F]{8})\\.\n([^\r\n]*)\r\n$");
  std::smatch match;
  if (!std::regex_match(console, match, kReport)) return std::nullopt;
  return Report{match[1], match[2], match[3], match[4]};
}

}  // namespace torvexa::testing
