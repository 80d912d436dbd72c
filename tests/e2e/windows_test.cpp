// The Windows build under Wine, started with exact command lines (which Wine would otherwise
// build from Unix arguments with escapes of its own) and beside a second process holding its
// files open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

const std::string kSample = SampleBytes(3000, 11);
const std::string kReversed = ReferenceReverse(kSample);

struct WindowsCase {
  std::string name;
  std::vector<std::string> hold{};  // launcher options that hold a file open
  std::string commandLine;
  std::vector<std::string> files;                               // each holds kSample before the run
  std::string console;                                          // before any report
  std::optional<std::pair<std::string, std::string>> report{};  // class and message
  std::map<std::string, std::string> after{};                   // every file afterwards
};

void PrintTo(const WindowsCase& c, std::ostream* out) { *out << c.name; }

std::vector<WindowsCase> Cases() {
  return {
      {.name = "EmptyQuotesBeforeTheName",
       .commandLine = "torvexa.exe \"\" data.bin",
       .files = {"data.bin"},
       .console = kGreeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
      {.name = "QuotesInTheMiddleOfAName",
       .commandLine = "torvexa.exe \"mit Leer\"zeichen.bin",
       .files = {"mit Leerzeichen.bin"},
       .console = kGreeting + OverwriteNotice("mit Leerzeichen.bin"),
       .after = {{"mit Leerzeichen.bin", kReversed}}},
      {.name = "TabsAndControlCharactersSeparate",
       .commandLine = "torvexa.exe\tin.bin\x01out.bin",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "TrailingUnclosedQuote",
       .commandLine = "torvexa.exe \"in.bin",
       .files = {"in.bin"},
       .console = kGreeting + OverwriteNotice("in.bin"),
       .after = {{"in.bin", kReversed}}},
      {.name = "BackslashBeforeAQuoteIsNoEscape",
       .commandLine = "torvexa.exe .\\\"in.bin\" out.bin",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "InputHeldOpenForWriting",
       .hold = {"--hold-write", "in.bin"},
       .commandLine = "torvexa.exe in.bin out.bin",
       .files = {"in.bin"},
       .console = kGreeting,
       .report = {{"EFOpenError", "Cannot open file in.bin."}},
       .after = {{"in.bin", kSample}}},
      {.name = "OutputHeldOpen",
       .hold = {"--hold-open", "out.bin"},
       .commandLine = "torvexa.exe in.bin out.bin",
       .files = {"in.bin", "out.bin"},
       .console = kGreeting,
       .report = {{"EFCreateError", "Cannot create file out.bin."}},
       .after = {{"in.bin", kSample}, {"out.bin", kSample}}},
  };
}

class ExactCommandLine : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(ExactCommandLine, Run) {
  const char* launch = std::getenv("TORVEXA_TEST_LAUNCH");
  if (!TestingWindowsBuild() || launch == nullptr) {
    GTEST_SKIP() << "needs the Windows build under Wine (TORVEXA_TEST_PLATFORM=windows, TORVEXA_TEST_LAUNCH)";
  }
  const WindowsCase& c = GetParam();
  const ScratchDirectory scratch;
  for (const std::string& name : c.files) scratch.Write(name, kSample);

  std::vector<std::string> command = {ToolLauncher(), launch};
  command.insert(command.end(), c.hold.begin(), c.hold.end());
  command.push_back(ToolBinary());
  const ToolResult result = RunTool({.command = command,
                                     .environment = {"TORVEXA_COMMAND_LINE=" + c.commandLine},
                                     .workingDirectory = scratch.Path()});

  if (c.report) {
    ExpectReport(result, c.console, c.report->first, c.report->second);
  } else {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console, c.console);
  }
  std::set<std::string> expected;
  for (const auto& [name, content] : c.after) {
    expected.insert(name);
    EXPECT_EQ(scratch.Read(name), content) << name;
  }
  EXPECT_EQ(scratch.Entries(), expected) << "stray or missing files";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactCommandLine, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace torvexa::testing
