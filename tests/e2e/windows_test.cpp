// The Windows build under Wine, started with exact command lines (which Wine would otherwise
// build from Unix arguments with escapes of its own), beside a second process holding its files
// open, with names beyond any ANSI code page and paths beyond the usual limit, interrupted by
// console control events and killed outright.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  std::vector<std::string> hold{};                              // launcher options that hold a file open
  std::string commandLine;                                      // UTF-8
  std::vector<std::string> files;                               // each holds kSample before the run
  std::string console;                                          // before any report
  std::optional<std::pair<std::string, std::string>> report{};  // class and message
  std::map<std::string, std::string> after{};                   // every file afterwards
  std::vector<std::string> directories{};                       // made before the files
  bool wide = false;  // the command line goes to the program as it is, in UTF-16
};

// The tool's console bytes on a pipe under Wine with the environment below: Windows-1252, the ANSI
// code page there, with '?' for every UTF-16 unit it cannot hold.
const std::string kWineLocale = "LC_ALL=C.UTF-8";

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

// Directories whose path from the scratch directory alone passes 260 characters.
const std::string kDeepA(100, 'a');
const std::string kDeepB(100, 'b');
const std::string kDeepC(80, 'c');
const std::string kDeep = kDeepA + "/" + kDeepB + "/" + kDeepC;
std::set<std::string> EntriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

const std::string kDeepWindows = kDeepA + "\\" + kDeepB + "\\" + kDeepC;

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
      {.name = "OutputHeldSharingDeletionIsReplaced",
       .hold = {"--hold-shared", "out.bin"},
       .commandLine = "torvexa.exe in.bin out.bin",
       .files = {"in.bin", "out.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "CyrillicNameInPlace",
       .commandLine = "torvexa.exe данные.bin",
       .files = {"данные.bin"},
       .console = kGreeting + OverwriteNotice("??????.bin"),
       .after = {{"данные.bin", kReversed}},
       .wide = true},
      {.name = "CyrillicNamesTwoFiles",
       .commandLine = "torvexa.exe \"вход данные.bin\" выход.bin",
       .files = {"вход данные.bin"},
       .console = kGreeting,
       .after = {{"вход данные.bin", kSample}, {"выход.bin", kReversed}},
       .wide = true},
      {.name = "CjkNameInPlace",
       .commandLine = "torvexa.exe 固件.bin",
       .files = {"固件.bin"},
       .console = kGreeting + OverwriteNotice("??.bin"),
       .after = {{"固件.bin", kReversed}},
       .wide = true},
      {.name = "CjkNamesTwoFiles",
       .commandLine = "torvexa.exe 输入.bin 出力ファイル.bin",
       .files = {"输入.bin", "出力ファイル.bin"},
       .console = kGreeting,
       .after = {{"输入.bin", kSample}, {"出力ファイル.bin", kReversed}},
       .wide = true},
      {.name = "EmojiNameInPlace",
       .commandLine = "torvexa.exe \"chip \xF0\x9F\x98\x80.bin\"",
       .files = {"chip \xF0\x9F\x98\x80.bin"},
       .console = kGreeting + OverwriteNotice("chip ??.bin"),
       .after = {{"chip \xF0\x9F\x98\x80.bin", kReversed}},
       .wide = true},
      {.name = "EmojiNamesTwoFiles",
       .commandLine = "torvexa.exe \xF0\x9F\x98\x80.bin \xF0\x9F\x8E\x89\xF0\x9F\x98\x80.bin",
       .files = {"\xF0\x9F\x98\x80.bin"},
       .console = kGreeting,
       .after = {{"\xF0\x9F\x98\x80.bin", kSample}, {"\xF0\x9F\x8E\x89\xF0\x9F\x98\x80.bin", kReversed}},
       .wide = true},
      {.name = "NameInTheAnsiCodePageShowsAsBefore",
       .commandLine = "torvexa.exe café.bin",
       .files = {"café.bin"},
       .console = kGreeting + OverwriteNotice("caf\xE9.bin"),
       .after = {{"café.bin", kReversed}},
       .wide = true},
      {.name = "CyrillicNameInAnErrorReport",
       .commandLine = "torvexa.exe данные.bin нет\\x.bin",
       .files = {"данные.bin"},
       .console = kGreeting,
       .report = {{"EFCreateError", "Cannot create file ???\\x.bin."}},
       .after = {{"данные.bin", kSample}},
       .wide = true},
      {.name = "LongPathInPlace",
       .commandLine = "torvexa.exe " + kDeepWindows + "\\данные.bin",
       .files = {kDeep + "/данные.bin"},
       .console = kGreeting + OverwriteNotice(kDeepWindows + "\\??????.bin"),
       .after = {{kDeep + "/данные.bin", kReversed}},
       .directories = {kDeepA, kDeepA + "/" + kDeepB, kDeep},
       .wide = true},
      {.name = "LongPathTwoFiles",
       .commandLine = "torvexa.exe " + kDeepWindows + "\\in.bin " + kDeepWindows + "\\out.bin",
       .files = {kDeep + "/in.bin"},
       .console = kGreeting,
       .after = {{kDeep + "/in.bin", kSample}, {kDeep + "/out.bin", kReversed}},
       .directories = {kDeepA, kDeepA + "/" + kDeepB, kDeep},
       .wide = true},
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
  for (const std::string& directory : c.directories) scratch.MakeDirectory(directory);
  for (const std::string& name : c.files) scratch.Write(name, kSample);

  std::vector<std::string> command = {ToolLauncher(), launch};
  command.insert(command.end(), c.hold.begin(), c.hold.end());
  command.push_back(ToolBinary());
  std::vector<std::string> environment = {"TORVEXA_COMMAND_LINE=" + c.commandLine};
  if (c.wide) environment = {"TORVEXA_WIDE_COMMAND_LINE=" + Hex(c.commandLine), kWineLocale};
  const ToolResult result =
      RunTool({.command = command, .environment = environment, .workingDirectory = scratch.Path()});

  if (c.report) {
    ExpectReport(result, c.console, c.report->first, c.report->second);
  } else {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console, c.console);
  }
  std::set<std::string> expected;
  for (const auto& [name, content] : c.after) {
    expected.insert(name.substr(0, name.find('/')));
    EXPECT_EQ(scratch.Read(name), content) << name;
  }
  EXPECT_EQ(scratch.Entries(), expected) << "stray or missing files";
  if (!c.directories.empty()) {
    std::set<std::string> inDeepest;
    for (const auto& [name, content] : c.after) inDeepest.insert(name.substr(kDeep.size() + 1));
    EXPECT_EQ(EntriesOf(scratch / kDeep), inDeepest) << "stray or missing files beside the output";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactCommandLine, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// The launcher exits with this when it could not send the console event.
constexpr int kEventNotSent = 124;
// What a process that a console control event ends exits with.
constexpr unsigned long kControlExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT
// What the launcher's TerminateProcess gives the program.
constexpr unsigned long kKilled = 0xDEAD;

struct InterruptCase {
  const char* name;
  std::vector<std::string> launch;  // the launcher's options that interrupt the run
  std::string commandLine;
  std::vector<std::string> files;  // "big.bin" holds the large input, any other file kOldOutput
  unsigned long exitCode;          // the program's, as the launcher reports it
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

// The rest of the launcher's last line on standard error that begins "launch: <what>".
std::optional<std::string> LauncherSays(const std::string& errors, const std::string& what) {
  const std::string marker = "launch: " + what;
  const std::size_t at = errors.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + marker.size();
  return errors.substr(from, errors.find_first_of("\r\n", from) - from);
}

// The program's whole exit code, which the launcher reports: Wine passes on only its low byte
// as the exit status.
std::optional<unsigned long> ReportedExitCode(const std::string& errors) {
  const std::optional<std::string> code = LauncherSays(errors, "exit code 0x");
  if (!code || code->empty()) return std::nullopt;
  return std::stoul(*code, nullptr, 16);
}

// Runs the launcher with `c.launch`, which interrupts the program once its temporary file has
// content, while it is still writing, and checks that every file holds what it held before and
// that nothing else is left. The pseudo-terminal makes Wine give the launcher a console, which
// it shares with the program.
void ExpectInterruptedRunLeavesNothing(const InterruptCase& c) {
  const char* launch = std::getenv("TORVEXA_TEST_LAUNCH");
  if (!TestingWindowsBuild() || launch == nullptr) {
    GTEST_SKIP() << "needs the Windows build under Wine (TORVEXA_TEST_PLATFORM=windows, TORVEXA_TEST_LAUNCH)";
  }
  const ScratchDirectory scratch;
  // Large enough that reversing it takes a good part of a second even on a fast machine.
  std::string big;
  const std::string piece = SampleBytes(1 << 20, 5);
  for (int copy = 0; copy < 256; ++copy) big += piece;
  const std::string oldOutput = "old content";
  for (const std::string& name : c.files) scratch.Write(name, name == "big.bin" ? big : oldOutput);

  std::vector<std::string> command = {ToolLauncher(), launch};
  command.insert(command.end(), c.launch.begin(), c.launch.end());
  command.push_back(ToolBinary());
  const ToolResult result = RunTool({.command = command,
                                     .environment = {"TORVEXA_COMMAND_LINE=" + c.commandLine},
                                     .workingDirectory = scratch.Path(),
                                     .standardOutput = StandardOutput::kTerminal,
                                     .separateErrors = true});
  if (result.exitStatus == kEventNotSent) {
    GTEST_SKIP() << "Wine does not deliver this event (" << c.launch.back()
                 << "): GenerateConsoleCtrlEvent failed";
  }

  EXPECT_EQ(ReportedExitCode(result.errors), c.exitCode) << result.errors;
  std::set<std::string> expected(c.files.begin(), c.files.end());
  for (const std::string& name : c.files) {
    EXPECT_TRUE(scratch.Read(name) == (name == "big.bin" ? big : oldOutput)) << name << " changed";
  }
  EXPECT_EQ(scratch.Entries(), expected) << "stray or missing files";
}

class ConsoleEvent : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ConsoleEvent, MidRunLeavesTheOldContentAndNoTemporaryFile) {
  ExpectInterruptedRunLeavesNothing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Interruptions, ConsoleEvent,
    ::testing::Values(
        InterruptCase{"CtrlCInPlace", {"--interrupt", "c"}, "torvexa.exe big.bin", {"big.bin"}, kControlExit},
        InterruptCase{"CtrlCToAnotherFile",
                      {"--interrupt", "c"},
                      "torvexa.exe big.bin out.bin",
                      {"big.bin", "out.bin"},
                      kControlExit},
        InterruptCase{"CtrlCToANewFile",
                      {"--interrupt", "c"},
                      "torvexa.exe big.bin new.bin",
                      {"big.bin"},
                      kControlExit},
        InterruptCase{
            "CtrlBreakInPlace", {"--interrupt", "break"}, "torvexa.exe big.bin", {"big.bin"}, kControlExit},
        InterruptCase{"CtrlBreakToAnotherFile",
                      {"--interrupt", "break"},
                      "torvexa.exe big.bin out.bin",
                      {"big.bin", "out.bin"},
                      kControlExit}),
    [](const auto& param) { return std::string(param.param.name); });

// A kill gives the program no chance to clean up: what it leaves is up to the system, which
// removes a file marked for deletion when the last handle on it closes.
class HardKill : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(HardKill, MidRunLeavesTheOldContentAndNoTemporaryFile) {
  ExpectInterruptedRunLeavesNothing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Kills, HardKill,
    ::testing::Values(
        InterruptCase{"InPlace", {"--kill"}, "torvexa.exe big.bin", {"big.bin"}, kKilled},
        InterruptCase{
            "ToAnotherFile", {"--kill"}, "torvexa.exe big.bin out.bin", {"big.bin", "out.bin"}, kKilled},
        InterruptCase{"ToANewFile", {"--kill"}, "torvexa.exe big.bin new.bin", {"big.bin"}, kKilled}),
    [](const auto& param) { return std::string(param.param.name); });

struct HeldOutputCase {
  const char* name;
  std::vector<std::string> hold;  // the launcher's options that hold a file open
  std::string commandLine;
  std::vector<std::string> files;             // "big.bin" holds the large input, any other file kOldOutput
  std::string console;                        // before any report
  std::optional<std::string> refused{};       // the file named in "Cannot create file"
  bool temporaryWritten;                      // a temporary file of the program ever had content
  std::optional<std::string> openedMidRun{};  // the launcher's answer, with --open-mid-run
};

void PrintTo(const HeldOutputCase& c, std::ostream* out) { *out << c.name; }

class HeldOutput : public ::testing::TestWithParam<HeldOutputCase> {};

// A file that another program holds open without sharing deletion cannot be replaced: that is
// known before the input is read, and then no temporary file ever gets content. The launcher
// watches the working directory throughout a run long enough that it cannot miss one that does.
TEST_P(HeldOutput, IsRefusedBeforeAnyWorkOrReplaced) {
  const char* launch = std::getenv("TORVEXA_TEST_LAUNCH");
  if (!TestingWindowsBuild() || launch == nullptr) {
    GTEST_SKIP() << "needs the Windows build under Wine (TORVEXA_TEST_PLATFORM=windows, TORVEXA_TEST_LAUNCH)";
  }
  const HeldOutputCase& c = GetParam();
  const ScratchDirectory scratch;
  std::string big;
  const std::string piece = SampleBytes(1 << 20, 7);
  for (int copy = 0; copy < 64; ++copy) big += piece;
  const std::string oldOutput = "old content";
  for (const std::string& name : c.files) scratch.Write(name, name == "big.bin" ? big : oldOutput);

  std::vector<std::string> command = {ToolLauncher(), launch};
  command.insert(command.end(), c.hold.begin(), c.hold.end());
  command.push_back("--watch");
  command.push_back(ToolBinary());
  const ToolResult result = RunTool({.command = command,
                                     .environment = {"TORVEXA_COMMAND_LINE=" + c.commandLine},
                                     .workingDirectory = scratch.Path(),
                                     .separateErrors = true});

  EXPECT_EQ(LauncherSays(result.errors, "temporary file written: "), c.temporaryWritten ? "yes" : "no")
      << result.errors;
  if (c.openedMidRun) {
    EXPECT_EQ(LauncherSays(result.errors, "opened mid-run: "), c.openedMidRun) << result.errors;
  }
  if (c.refused) {
    ExpectReport(result, c.console, "EFCreateError", "Cannot create file " + *c.refused + ".");
  } else {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console, c.console);
  }
  for (const std::string& name : c.files) {
    const std::string& before = name == "big.bin" ? big : oldOutput;
    const bool written = !c.refused && name == "out.bin";
    EXPECT_TRUE(scratch.Read(name) == (written ? ReferenceReverse(big) : before)) << name;
  }
  EXPECT_EQ(scratch.Entries(), std::set<std::string>(c.files.begin(), c.files.end()))
      << "stray or missing files";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldOutput,
    ::testing::Values(HeldOutputCase{.name = "WithoutDeleteSharing",
                                     .hold = {"--hold-undeletable", "out.bin"},
                                     .commandLine = "torvexa.exe big.bin out.bin",
                                     .files = {"big.bin", "out.bin"},
                                     .console = kGreeting,
                                     .refused = "out.bin",
                                     .temporaryWritten = false},
                      HeldOutputCase{.name = "InPlaceWithoutDeleteSharing",
                                     .hold = {"--hold-undeletable", "big.bin"},
                                     .commandLine = "torvexa.exe big.bin",
                                     .files = {"big.bin"},
                                     .console = kGreeting + OverwriteNotice("big.bin"),
                                     .refused = "big.bin",
                                     .temporaryWritten = false},
                      // The same run with sharing that admits the replacement: the watch sees its work.
                      HeldOutputCase{.name = "SharingDeletion",
                                     .hold = {"--hold-shared", "out.bin"},
                                     .commandLine = "torvexa.exe big.bin out.bin",
                                     .files = {"big.bin", "out.bin"},
                                     .console = kGreeting,
                                     .temporaryWritten = true},
                      // Once the run has the output, nobody can begin to hold it in a way that would block
                      // the exchange at the end.
                      HeldOutputCase{.name = "OpenedWithoutDeleteSharingMidRun",
                                     .hold = {"--open-mid-run", "out.bin"},
                                     .commandLine = "torvexa.exe big.bin out.bin",
                                     .files = {"big.bin", "out.bin"},
                                     .console = kGreeting,
                                     .temporaryWritten = true,
                                     .openedMidRun = "no"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa::testing
