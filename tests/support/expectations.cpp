/*
 * Checks a finished run against an expected error report, which FindReport parses out of the
 * console text so that each part can be compared by itself.
 */
#include "support/expectations.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/console_text.hpp"

namespace torvexa::testing {

void ExpectReport(const ToolResult& result, const std::string& before, const std::string& className,
                  const std::string& message) {
  EXPECT_EQ(result.exitStatus, 1);
  const std::optional<Report> report = FindReport(result.console, ToolModuleName());
  // Without a report this returns at once, since the checks below dereference it.
  ASSERT_TRUE(report) << "no error report in: " << result.console;
  EXPECT_EQ(report->before, before);
  EXPECT_EQ(report->className, className);
  EXPECT_EQ(report->message, message);
}

}  // namespace torvexa::testing
