#include "console/error_report.hpp"

#include <cinttypes>
#include <cstdio>

#include "platform/program_image.hpp"

namespace torvexa {

std::string FormatErrorReport(std::string_view className, std::string_view module, std::uint64_t offset,
                              std::string_view message) {
  // Room for the 16 hex digits of a 64-bit offset and the terminator; 0x4A2F becomes 00004A2F.
  char address[24];
  static_cast<void>(std::snprintf(address, sizeof address, "%08" PRIX64, offset));
  std::string report;
  report.reserve(className.size() + module.size() + message.size() + 48);
  report.append("Exception ").append(className);
  report.append(" in module ").append(module);
  report.append(" at ").append(address).append(".\n");
  report.append(message);
  if (!message.empty() && message.back() != '.') report.push_back('.');
  report.append("\r\n");
  return report;
}

void WriteErrorReport(Console& console, const Error& error) noexcept {
  try {
    // The program's file name, the message and the postscript may carry names the user gave.
    const std::string report =
        FormatErrorReport(error.ClassName(), console.Shown(ProgramModuleName()),
                          OffsetInProgramImage(error.RaiseAddress()), console.Shown(error.Message()));
    const std::string& postscript = error.Postscript();
    console.WriteReport(postscript.empty() ? report : report + console.Shown(postscript) + "\r\n");
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

}  // namespace torvexa
