// Checks of a finished run that several end-to-end tests make.
#pragma once

#include <string>

#include "support/tool_process.hpp"

namespace torvexa::testing {

// Exit status 1, and the console showing `before` and then the error report of `className`
// with `message` as its second line.
void ExpectReport(const ToolResult& result, const std::string& before, const std::string& className,
                  const std::string& message);

}  // namespace torvexa::testing
