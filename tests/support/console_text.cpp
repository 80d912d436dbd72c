#include "support/console_text.hpp"

#include <cctype>
#include <optional>

namespace torvexa::testing {

namespace {

// Takes `prefix` off the front of `text`; false when `text` does not start with it.
bool Consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<Report> FindReport(const std::string& console, std::string_view module) {
  // The report starts a line: at the very beginning or after an earlier line's LF.
  std::size_t start = console.starts_with("Exception ") ? 0 : console.find("\nException ");
  if (start == std::string::npos) return std::nullopt;
  if (start != 0) ++start;
  Report report;
  report.before = console.substr(0, start);
  std::string_view rest = std::string_view(console).substr(start);

  if (!Consume(rest, "Exception ")) return std::nullopt;
  const std::size_t classEnd = rest.find(' ');
  if (classEnd == std::string_view::npos || !rest.starts_with('E')) return std::nullopt;
  report.className = std::string(rest.substr(0, classEnd));
  rest.remove_prefix(classEnd);
  if (!Consume(rest, " in module ") || !Consume(rest, module) || !Consume(rest, " at ")) return std::nullopt;
  if (rest.size() < 8) return std::nullopt;
  for (const char digit : rest.substr(0, 8)) {
    if (std::isxdigit(static_cast<unsigned char>(digit)) == 0 ||
        std::islower(static_cast<unsigned char>(digit)) != 0) {
      return std::nullopt;
    }
  }
  report.address = std::string(rest.substr(0, 8));
  rest.remove_prefix(8);
  if (!Consume(rest, ".\n") || !rest.ends_with("\r\n")) return std::nullopt;
  rest.remove_suffix(2);
  if (rest.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  report.message = std::string(rest);
  return report;
}

}  // namespace torvexa::testing
