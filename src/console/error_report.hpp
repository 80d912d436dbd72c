// The one report an error that ends the run gets, written at the top of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "errors/errors.hpp"

namespace torvexa {

// "Exception <class> in module <module> at <offset>.\n<message>[.]\r\n": the offset as at least
// eight upper-case hex digits, a full stop added when the message has text and lacks one.
[[nodiscard]] std::string FormatErrorReport(std::string_view className, std::string_view module,
                                            std::uint64_t offset, std::string_view message);

// Flushes what the console still holds, then writes the report for `error` straight to the
// console's stream, with the names it quotes shown as Console::Shown() gives them. Never fails:
// a report that cannot be written is dropped.
void WriteErrorReport(Console& console, const Error& error) noexcept;

}  // namespace torvexa
