// The Windows build under Wine, started with exact command lines (which Wine would otherwise
// build from Unix arguments with escapes of its own), beside a second process holding its files
// open, with names beyond any ANSI code page and paths beyond the usual limit, interrupted by
// console control events and killed outright.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
  bool wide = false;               // the command line goes to the program as it is, in UTF-16
  std::string workingDirectory{};  // one of `directories`, where the program runs; else the scratch directory
  int exitStatus = 0;              // without a report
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

// A working directory whose path passes 200 characters, and a directory in it: a name relative
// to it is short as typed, but its full path passes 260 characters.
const std::string kWorkA(100, 'w');
const std::string kWorkB(100, 'x');
const std::string kWork = kWorkA + "/" + kWorkB;
const std::string kBelowWork(80, 'd');

void PrintTo(const WindowsCase& c, std::ostream* out) { *out << c.name; }

std::vector<WindowsCase> Cases() {
  return {
      // `torvexa "%FW%" data.bin` with FW empty: an empty input, never data.bin in place.
      {.name = "EmptyQuotesBeforeTheName",
       .commandLine = "torvexa.exe \"\" data.bin",
       .files = {"data.bin"},
       .console = kGreeting + kUsage,
       .after = {{"data.bin", kSample}},
       .exitStatus = 1},
      {.name = "EmptyQuotesNextToAName",
       .commandLine = "torvexa.exe \"\"data.bin",
       .files = {"data.bin"},
       .console = kGreeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
      {.name = "EmptyQuotesAsTheOutput",
       .commandLine = "torvexa.exe data.bin \"\"",
       .files = {"data.bin"},
       .console = kGreeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
      {.name = "ThirdNameIsRefused",
       .commandLine = "torvexa.exe a.bit data.bin c.bit",
       .files = {"a.bit", "data.bin", "c.bit"},
       .console = kGreeting + kSyntax,
       .after = {{"a.bit", kSample}, {"data.bin", kSample}, {"c.bit", kSample}},
       .exitStatus = 1},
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
      {.name = "NameShownInTheAnsiCodePage",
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
      {.name = "LongPathFromADeepWorkingDirectory",
       .commandLine = "torvexa.exe " + kBelowWork + "\\in.bin " + kBelowWork + "\\out.bin",
       .files = {kWork + "/" + kBelowWork + "/in.bin"},
       .console = kGreeting,
       .after = {{kWork + "/" + kBelowWork + "/in.bin", kSample},
                 {kWork + "/" + kBelowWork + "/out.bin", kReversed}},
       .directories = {kWorkA, kWork, kWork + "/" + kBelowWork},
       .workingDirectory = kWork},
      {.name = "LongPathInPlaceFromADeepWorkingDirectory",
       .commandLine = "torvexa.exe " + kBelowWork + "\\данные.bin",
       .files = {kWork + "/" + kBelowWork + "/данные.bin"},
       .console = kGreeting + OverwriteNotice(kBelowWork + "\\??????.bin"),
       .after = {{kWork + "/" + kBelowWork + "/данные.bin", kReversed}},
       .directories = {kWorkA, kWork, kWork + "/" + kBelowWork},
       .wide = true,
       .workingDirectory = kWork},
      // Device names lead to the device, as the system takes them, and never become files.
      {.name = "DeviceNameAsOutput",
       .commandLine = "torvexa.exe in.bin NUL",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}}},
      {.name = "DeviceNameWithAnExtensionAsOutput",
       .commandLine = "torvexa.exe in.bin nul.txt",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}}},
      {.name = "DeviceNameWithBlanksAndAnExtensionAsOutput",
       .commandLine = "torvexa.exe in.bin \"Nul .bin\"",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}}},
      {.name = "DeviceNameInADirectoryAsOutput",
       .commandLine = "torvexa.exe in.bin sub\\nul",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"sub/", ""}},
       .directories = {"sub"}},
      {.name = "DeviceNameAsInput",
       .commandLine = "torvexa.exe NUL out.bin",
       .files = {},
       .console = kGreeting,
       .after = {{"out.bin", ""}}},
      // In place on a device: read to its end and written through, as on Linux, nothing replaced.
      {.name = "DeviceNameInPlace",
       .commandLine = "torvexa.exe NUL",
       .files = {},
       .console = kGreeting + OverwriteNotice("NUL")},
      {.name = "DeviceNameWithAnExtensionInPlace",
       .commandLine = "torvexa.exe nul.txt",
       .files = {},
       .console = kGreeting + OverwriteNotice("nul.txt")},
      // The system's own \??\ form names files as \\?\ does, a new output among them.
      {.name = "NtPrefixedNamesOfANewOutput",
       .commandLine = "torvexa.exe \\??\\%CD%\\in.bin \\??\\%CD%\\sub\\o.out",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"sub/o.out", kReversed}},
       .directories = {"sub"}},
      {.name = "NtPrefixedNameOfANewOutputBesideTheInput",
       .commandLine = "torvexa.exe in.bin \\??\\%CD%\\new.bin",
       .files = {"in.bin"},
       .console = kGreeting,
       .after = {{"in.bin", kSample}, {"new.bin", kReversed}}},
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
  const std::string workingDirectory =
      c.workingDirectory.empty() ? scratch.Path() : scratch / c.workingDirectory;
  const ToolResult result =
      RunTool({.command = command, .environment = environment, .workingDirectory = workingDirectory});

  if (c.report) {
    ExpectReport(result, c.console, c.report->first, c.report->second);
  } else {
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.console, c.console);
  }
  std::set<std::string> expected;
  for (const auto& [name, content] : c.after) {
    expected.insert(name.substr(0, name.find('/')));
    if (!name.ends_with('/')) {
      EXPECT_EQ(scratch.Read(name), content) << name;
    }
  }
  EXPECT_EQ(scratch.Entries(), expected) << "stray or missing files";
  if (!c.directories.empty()) {
    const std::string& deepest = c.directories.back();
    std::set<std::string> inDeepest;
    for (const auto& [name, content] : c.after) {
      if (name.starts_with(deepest + "/") && name.size() > deepest.size() + 1)
        inDeepest.insert(name.substr(deepest.size() + 1));
    }
    EXPECT_EQ(EntriesOf(scratch / deepest), inDeepest) << "stray or missing files beside the output";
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
                      kControlExit},
        // Before any file is looked at: the handler is there from the start.
        InterruptCase{"CtrlCAtTheFirstOutput",
                      {"--interrupt", "c", "--at-first-output"},
                      "torvexa.exe big.bin",
                      {"big.bin"},
                      kControlExit},
        // While the run waits for another holder of its files to let go, which these never do.
        InterruptCase{"CtrlCWhileWaitingForAHeldInput",
                      {"--hold-write", "big.bin", "--interrupt", "c", "--after", "2500"},
                      "torvexa.exe big.bin out.bin",
                      {"big.bin", "out.bin"},
                      kControlExit},
        InterruptCase{"CtrlCWhileWaitingInPlace",
                      {"--hold-write", "big.bin", "--interrupt", "c", "--after", "2500"},
                      "torvexa.exe big.bin",
                      {"big.bin"},
                      kControlExit},
        // Reading the console itself, which is no file to open a second time.
        InterruptCase{"CtrlCWhileReadingTheConsole",
                      {"--interrupt", "c", "--after", "2500"},
                      "torvexa.exe CON new.bin",
                      {},
                      kControlExit},
        InterruptCase{"CtrlCWhileWaitingForAHeldOutput",
                      {"--hold-open", "out.bin", "--interrupt", "c", "--after", "2500"},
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

// The Overwrite way under Wine: a file in a folder the user cannot write, run as a user other than
// the file's owner, in a Wine prefix of that user's own. It is interrupted or killed the moment
// the output itself begins to change, once its backup is complete in the temporary folder.
struct OverwriteCase {
  const char* name;
  std::vector<std::string> launch;  // the launcher's options that interrupt the run
  std::string commandLine;
  std::vector<std::string> files;  // "big.bin" holds the large input, any other file kOldOutput
  std::string output;              // the file written over
  unsigned long exitCode;
};

void PrintTo(const OverwriteCase& c, std::ostream* out) { *out << c.name; }

class OverwriteWay : public ::testing::TestWithParam<OverwriteCase> {};

// Every backup of the program's in the temporary folder of the user's Wine prefix, by name.
std::map<std::string, std::string> BackupsIn(const std::string& prefix) {
  std::map<std::string, std::string> backups;
  const std::filesystem::path users = std::filesystem::path(prefix) / "drive_c" / "users";
  for (const auto& user : std::filesystem::directory_iterator(users)) {
    const std::filesystem::path temporary = user.path() / "Temp";
    if (!std::filesystem::is_directory(temporary)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
      if (entry.path().filename().string().find(".torvexa-backup-") == std::string::npos) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      backups[entry.path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return backups;
}

TEST_P(OverwriteWay, InterruptedOrKilledLeavesTheOldContentOrABackup) {
  const char* launch = std::getenv("TORVEXA_TEST_LAUNCH");
  if (!TestingWindowsBuild() || launch == nullptr) {
    GTEST_SKIP() << "needs the Windows build under Wine (TORVEXA_TEST_PLATFORM=windows, TORVEXA_TEST_LAUNCH)";
  }
  const char* prefix = std::getenv("TORVEXA_TEST_UNPRIVILEGED_WINEPREFIX");
  if (geteuid() != 0 || prefix == nullptr) {
    GTEST_SKIP()
        << "needs root, to make another user's file and run Wine as uid 65534 in a prefix of its own "
           "(TORVEXA_TEST_UNPRIVILEGED_WINEPREFIX, which tests/package/check_windows sets up)";
  }
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const OverwriteCase& c = GetParam();
  const ScratchDirectory scratch;
  std::string big;
  const std::string piece = SampleBytes(1 << 20, 13);
  for (int copy = 0; copy < 256; ++copy) big += piece;
  const std::string oldOutput = SampleBytes(1 << 20, 17);
  // Root's files that all may write, in root's folder that only root may write.
  for (const std::string& name : c.files) scratch.Write(name, name == "big.bin" ? big : oldOutput, 0666);
  std::filesystem::permissions(scratch.Path(), std::filesystem::perms(0755));
  // Another run's, left by an earlier kill, is no concern of this one.
  const std::map<std::string, std::string> earlier = BackupsIn(prefix);

  std::vector<std::string> command = {ToolLauncher(), launch};
  command.insert(command.end(), c.launch.begin(), c.launch.end());
  command.push_back("--when-changed");
  command.push_back(c.output);
  command.push_back(ToolBinary());
  const ToolResult result =
      RunTool({.command = command,
               .environment = {"TORVEXA_COMMAND_LINE=" + c.commandLine, std::string("WINEPREFIX=") + prefix,
                               "HOME=/nonexistent"},
               .workingDirectory = scratch.Path(),
               .standardOutput = StandardOutput::kTerminal,
               .runAsUser = user,
               .separateErrors = true});
  if (result.exitStatus == kEventNotSent) {
    GTEST_SKIP() << "Wine does not deliver this event (" << c.launch.back()
                 << "): GenerateConsoleCtrlEvent failed";
  }
  EXPECT_EQ(ReportedExitCode(result.errors), c.exitCode) << result.errors;

  const std::string before = c.output == "big.bin" ? big : oldOutput;
  // In place the backup holds the reversed content, otherwise the output's old content.
  const std::string backedUp = c.output == "big.bin" ? ReferenceReverse(big) : oldOutput;
  const std::string after = ReferenceReverse(big);
  std::map<std::string, std::string> backups = BackupsIn(prefix);
  for (const auto& [path, content] : earlier) backups.erase(path);
  for (const auto& [path, content] : backups) {
    EXPECT_TRUE(content == backedUp) << path << " is no complete backup";
    std::filesystem::remove(path);
  }
  const std::optional<std::string> output = scratch.Read(c.output);
  if (c.exitCode == kControlExit || backups.empty()) {
    // Held off until the output was whole again: the old content or the new, and no backup.
    EXPECT_TRUE(output == before || output == after) << c.output << " is neither old nor new";
    EXPECT_TRUE(backups.empty()) << "a backup was left";
  }
  for (const std::string& name : c.files) {
    if (name != c.output) {
      EXPECT_TRUE(scratch.Read(name) == big) << name << " changed";
    }
  }
  EXPECT_EQ(scratch.Entries(), std::set<std::string>(c.files.begin(), c.files.end()))
      << "stray or missing files";
}

INSTANTIATE_TEST_SUITE_P(
    UnderWine, OverwriteWay,
    ::testing::Values(OverwriteCase{"CtrlCInPlace",
                                    {"--interrupt", "c"},
                                    "torvexa.exe big.bin",
                                    {"big.bin"},
                                    "big.bin",
                                    kControlExit},
                      OverwriteCase{"CtrlCToAnotherFile",
                                    {"--interrupt", "c"},
                                    "torvexa.exe big.bin out.bin",
                                    {"big.bin", "out.bin"},
                                    "out.bin",
                                    kControlExit},
                      OverwriteCase{
                          "KillInPlace", {"--kill"}, "torvexa.exe big.bin", {"big.bin"}, "big.bin", kKilled},
                      OverwriteCase{"KillToAnotherFile",
                                    {"--kill"},
                                    "torvexa.exe big.bin out.bin",
                                    {"big.bin", "out.bin"},
                                    "out.bin",
                                    kKilled}),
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
                      // A holder that lets go within the run's wait: the run goes on with the file as
                      // the holder left it.
                      HeldOutputCase{.name = "ReleasedWithinTheWait",
                                     .hold = {"--hold-open", "out.bin", "--release-after", "1500"},
                                     .commandLine = "torvexa.exe big.bin out.bin",
                                     .files = {"big.bin", "out.bin"},
                                     .console = kGreeting,
                                     .temporaryWritten = true},
                      HeldOutputCase{.name = "InputReleasedWithinTheWait",
                                     .hold = {"--hold-write", "big.bin", "--release-after", "1500"},
                                     .commandLine = "torvexa.exe big.bin out.bin",
                                     .files = {"big.bin", "out.bin"},
                                     .console = kGreeting,
                                     .temporaryWritten = true},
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

struct TurnsCase {
  const char* name;
  std::string first;  // command lines; the second starts while the first writes
  std::string second;
  std::string firstConsole;
  std::string secondConsole;
  bool bigReversed;                       // big.bin afterwards: reversed, or as it was
  std::optional<bool> copyReversed = {};  // copy.bin afterwards, when a run writes it
};

void PrintTo(const TurnsCase& c, std::ostream* out) { *out << c.name; }

class TwoRuns : public ::testing::TestWithParam<TurnsCase> {};

// The second run starts once the first writes its temporary file, and meets the file held: it
// waits for the first and then starts from the file as the first left it, as on Linux.
TEST_P(TwoRuns, OnOneFileTakeTurns) {
  const char* launch = std::getenv("TORVEXA_TEST_LAUNCH");
  if (!TestingWindowsBuild() || launch == nullptr) {
    GTEST_SKIP() << "needs the Windows build under Wine (TORVEXA_TEST_PLATFORM=windows, TORVEXA_TEST_LAUNCH)";
  }
  const TurnsCase& c = GetParam();
  const ScratchDirectory scratch;
  std::string big;
  const std::string piece = SampleBytes(1 << 20, 9);
  // Large enough that the second run starts well before the first is done.
  for (int copy = 0; copy < 512; ++copy) big += piece;
  scratch.Write("big.bin", big);
  const auto start = [&](const std::string& commandLine, std::vector<std::string> command) {
    command.push_back(ToolBinary());
    return std::make_unique<ToolProcess>(ToolOptions{.command = command,
                                                     .environment = {"TORVEXA_COMMAND_LINE=" + commandLine},
                                                     .workingDirectory = scratch.Path()});
  };
  const std::unique_ptr<ToolProcess> first = start(c.first, {ToolLauncher(), launch});
  const std::unique_ptr<ToolProcess> second =
      start(c.second, {ToolLauncher(), launch, "--start-at-temporary-file"});
  const ToolResult firstResult = first->Wait();
  const ToolResult secondResult = second->Wait();

  EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.console;
  EXPECT_EQ(firstResult.console, c.firstConsole);
  EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.console;
  EXPECT_EQ(secondResult.console, c.secondConsole);
  const std::string reversed = ReferenceReverse(big);
  EXPECT_TRUE(scratch.Read("big.bin") == (c.bigReversed ? reversed : big)) << "big.bin";
  std::set<std::string> expected = {"big.bin"};
  if (c.copyReversed) {
    expected.insert("copy.bin");
    EXPECT_TRUE(scratch.Read("copy.bin") == (*c.copyReversed ? reversed : big)) << "copy.bin";
  }
  EXPECT_EQ(scratch.Entries(), expected) << "stray or missing files";
}

INSTANTIATE_TEST_SUITE_P(Turns, TwoRuns,
                         ::testing::Values(
                             // Twice in place gives the original back.
                             TurnsCase{.name = "InPlaceTwice",
                                       .first = "torvexa.exe big.bin",
                                       .second = "torvexa.exe big.bin",
                                       .firstConsole = kGreeting + OverwriteNotice("big.bin"),
                                       .secondConsole = kGreeting + OverwriteNotice("big.bin"),
                                       .bigReversed = false},
                             // The copy is made of the file as the run in place left it.
                             TurnsCase{.name = "InPlaceThenACopy",
                                       .first = "torvexa.exe big.bin",
                                       .second = "torvexa.exe big.bin copy.bin",
                                       .firstConsole = kGreeting + OverwriteNotice("big.bin"),
                                       .secondConsole = kGreeting,
                                       .bigReversed = true,
                                       .copyReversed = false},
                             // The run in place waits for the one that reads the file to end.
                             TurnsCase{.name = "ACopyThenInPlace",
                                       .first = "torvexa.exe big.bin copy.bin",
                                       .second = "torvexa.exe big.bin",
                                       .firstConsole = kGreeting,
                                       .secondConsole = kGreeting + OverwriteNotice("big.bin"),
                                       .bigReversed = true,
                                       .copyReversed = true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa::testing
