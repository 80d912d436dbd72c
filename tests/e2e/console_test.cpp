// How the console output behaves on each kind of standard output.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/fifo.hpp"
#include "support/process_files.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

// The tool is held at its input (a FIFO nobody writes yet) after writing its greeting: a
// terminal has been shown each line as it ended, a pipe has been given nothing yet.
class ConsoleWhileRunning : public ::testing::TestWithParam<StandardOutput> {};

TEST_P(ConsoleWhileRunning, LinesReachATerminalAtOnceAndAPipeAtExit) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "holds the tool at a FIFO, a Unix file that Windows programs do not open";
  const bool terminal = GetParam() == StandardOutput::kTerminal;
  const ScratchDirectory scratch;
  MakeFifo(scratch / "in.fifo");
  ToolProcess tool({.arguments = {"in.fifo", "out.bin"},
                    .workingDirectory = scratch.Path(),
                    .standardOutput = GetParam()});
  const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");

  std::string shown = tool.ReadAvailable();
  if (terminal) {
    // A terminal passes the bytes on a moment after they were written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.size() < kGreeting.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      shown += tool.ReadAvailable();
    }
    EXPECT_EQ(shown, kGreeting);
  } else {
    EXPECT_EQ(shown, "") << "a pipe should get nothing before the buffer fills or the tool ends";
  }

  const std::string data = SampleBytes(300000, 3);
  WriteAll(fifo, data);
  close(fifo);
  const ToolResult result = tool.Wait();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_EQ(scratch.Read("out.bin"), ReferenceReverse(data));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleWhileRunning,
                         ::testing::Values(StandardOutput::kPipe, StandardOutput::kTerminal),
                         [](const auto& param) {
                           return param.param == StandardOutput::kPipe ? "Pipe" : "Terminal";
                         });

TEST(Console, UsageOnATerminalIsExact) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "Wine makes a console of its own of a Unix terminal";
  const ScratchDirectory scratch;
  const ToolResult result =
      RunTool({.workingDirectory = scratch.Path(), .standardOutput = StandardOutput::kTerminal});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting + kUsage);
}

// Writes that fail: the usage text overflows the 128-byte buffer, so its failure surfaces while
// the tool runs (exit 1); the short output of a good run fails only at exit, which is not
// reported, so the run still succeeds.
struct FailingOutputCase {
  const char* name;
  StandardOutput standardOutput;
};

void PrintTo(const FailingOutputCase& c, std::ostream* out) { *out << c.name; }

class FailingStandardOutput : public ::testing::TestWithParam<FailingOutputCase> {};

TEST_P(FailingStandardOutput, UsageFailsButAGoodRunSucceeds) {
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(5000);
  scratch.Write("in.bin", data);

  const ToolResult usage = RunTool({.arguments = {"missing.bin"},
                                    .workingDirectory = scratch.Path(),
                                    .standardOutput = GetParam().standardOutput});
  EXPECT_EQ(usage.exitStatus, 1);

  const ToolResult good = RunTool({.arguments = {"in.bin", "out.bin"},
                                   .workingDirectory = scratch.Path(),
                                   .standardOutput = GetParam().standardOutput});
  if (TestingWindowsBuild() && GetParam().standardOutput == StandardOutput::kDevFull) {
    // Windows takes every character device for a console, whose lines are written as they end:
    // the first line fails, before any file is touched.
    EXPECT_EQ(good.exitStatus, 1);
    EXPECT_EQ(scratch.Read("out.bin"), std::nullopt);
    return;
  }
  EXPECT_EQ(good.exitStatus, 0);
  EXPECT_EQ(scratch.Read("out.bin"), ReferenceReverse(data));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingStandardOutput,
                         ::testing::Values(FailingOutputCase{"DevFull", StandardOutput::kDevFull},
                                           FailingOutputCase{"BrokenPipe", StandardOutput::kBrokenPipe}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Console, ClosedStandardOutputFailsBeforeAnyFileIsTouched) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "Wine hands a Windows program a standard output even when fd 1 is closed";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(100));
  const ToolResult result = RunTool({.arguments = {"in.bin", "out.bin"},
                                     .workingDirectory = scratch.Path(),
                                     .standardOutput = StandardOutput::kClosed});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"in.bin"}));
}

// ---------------------------------------------------------------------------------------------
// Standard output that leads to the run's own input or output, however either is spelt: the
// console text goes to standard error on every path, and each file holds exactly what the run
// leaves there. The long name makes the greeting and the notice overflow the 128-byte buffer.

const std::string kLongName = "projects/a-directory-with-a-rather-long-but-ordinary-name/bitstreams/top.bit";
const std::string kInput = SampleBytes(1000, 11);
const std::string kBitstream = "\x01\x0f\x12\x55";
const std::string kOld = "old content";

struct IntoTheDataCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string standardOutput;  // the file standard output is open on
  int openFlags;               // O_APPEND for `>>`, O_RDWR for `1<>`, O_TRUNC for `>`
  std::map<std::string, std::string> after;
  std::string errors;  // on standard error, before any report
  std::optional<std::string> report{};
  std::set<std::string> readOnly{};
  bool errorsToo = false;  // standard error is open on the same file
};

void PrintTo(const IntoTheDataCase& c, std::ostream* out) { *out << c.name; }

std::vector<IntoTheDataCase> IntoTheDataCases() {
  const std::string notice = OverwriteNotice(kLongName);
  return {
      {.name = "UsageWithStandardOutputAsTheOutput",
       .arguments = {"missing.bin", "/dev/stdout"},
       .standardOutput = "data.bin",
       .openFlags = O_TRUNC,
       .after = {{"data.bin", ""}},
       .errors = kGreeting + kUsage},
      {.name = "InPlaceAppending",
       .arguments = {kLongName},
       .standardOutput = kLongName,
       .openFlags = O_APPEND,
       .after = {{kLongName, ReferenceReverse(kBitstream)}},
       .errors = kGreeting + notice},
      {.name = "InPlaceReadAndWrite",
       .arguments = {kLongName},
       .standardOutput = kLongName,
       .openFlags = O_RDWR,
       .after = {{kLongName, ReferenceReverse(kBitstream)}},
       .errors = kGreeting + notice},
      {.name = "OutputAppending",
       .arguments = {"in.bin", "out.bin"},
       .standardOutput = "out.bin",
       .openFlags = O_APPEND,
       .after = {{"in.bin", kInput}, {"out.bin", ReferenceReverse(kInput)}},
       .errors = kGreeting},
      {.name = "OutputByAnotherName",
       .arguments = {"in.bin", "projects/../out.bin"},
       .standardOutput = "out.bin",
       .openFlags = O_APPEND,
       .after = {{"in.bin", kInput}, {"out.bin", ReferenceReverse(kInput)}},
       .errors = kGreeting},
      {.name = "OutputAsStandardOutput",
       .arguments = {"in.bin", "/dev/stdout"},
       .standardOutput = "out.bin",
       .openFlags = O_APPEND,
       .after = {{"in.bin", kInput}, {"out.bin", kOld + ReferenceReverse(kInput)}},
       .errors = kGreeting},
      {.name = "InputAppending",
       .arguments = {"in.bin", "out.bin"},
       .standardOutput = "in.bin",
       .openFlags = O_APPEND,
       .after = {{"in.bin", kInput}, {"out.bin", ReferenceReverse(kInput)}},
       .errors = kGreeting},
      {.name = "RefusedOutputKeepsItsContent",
       .arguments = {"in.bin", "out.bin"},
       .standardOutput = "out.bin",
       .openFlags = O_APPEND,
       .after = {{"in.bin", kInput}, {"out.bin", kOld}},
       .errors = kGreeting,
       .report = "Cannot create file out.bin.",
       .readOnly = {"out.bin"}},
      {.name = "RefusedInPlaceKeepsItsContent",
       .arguments = {kLongName},
       .standardOutput = kLongName,
       .openFlags = O_APPEND,
       .after = {{kLongName, kBitstream}},
       .errors = kGreeting + notice,
       .report = "Cannot create file " + kLongName + ".",
       .readOnly = {kLongName}},
      {.name = "StandardErrorThereToo",
       .arguments = {kLongName},
       .standardOutput = kLongName,
       .openFlags = O_APPEND,
       .after = {{kLongName, ReferenceReverse(kBitstream)}},
       .errors = "",
       .errorsToo = true},
  };
}

class ConsoleIntoTheData : public ::testing::TestWithParam<IntoTheDataCase> {};

// Wine makes the standard handles of a Windows program from Unix descriptors, and cannot say
// which file such a handle writes to (GetFileInformationByHandle fails with error 6).
const std::string kWineHandles =
    "Wine cannot tell which file a standard handle made from a Unix descriptor writes to";

TEST_P(ConsoleIntoTheData, GoesToStandardErrorInstead) {
  const IntoTheDataCase& c = GetParam();
  if (TestingWindowsBuild()) GTEST_SKIP() << kWineHandles;
  const ScratchDirectory scratch;
  scratch.MakeDirectory("projects");
  scratch.MakeDirectory("projects/a-directory-with-a-rather-long-but-ordinary-name");
  scratch.MakeDirectory("projects/a-directory-with-a-rather-long-but-ordinary-name/bitstreams");
  scratch.Write(kLongName, kBitstream);
  scratch.Write("in.bin", kInput);
  scratch.Write("out.bin", kOld);
  scratch.Write("data.bin", "");
  // Opened before the files are made read-only, as a shell that opened it earlier would hold it,
  // so that a caller who is not root can write to it too.
  const int flags = c.openFlags == O_RDWR ? O_RDWR : O_WRONLY | c.openFlags;
  const int standardOutput = open((scratch / c.standardOutput).c_str(), flags | O_CLOEXEC);
  ASSERT_GE(standardOutput, 0);
  for (const std::string& name : c.readOnly) ASSERT_EQ(chmod((scratch / name).c_str(), 0444), 0);
  ToolOptions options{.arguments = c.arguments,
                      .workingDirectory = scratch.Path(),
                      .standardOutput = StandardOutput::kGiven,
                      .givenOutput = standardOutput,
                      .separateErrors = true};
  if (c.errorsToo) options.descriptors = {{2, standardOutput}};
  const ToolResult result = RunTool(options);
  close(standardOutput);

  if (c.report) {
    EXPECT_EQ(result.exitStatus, 1);
    const std::optional<Report> report = FindReport(result.errors, ToolModuleName());
    ASSERT_TRUE(report) << "no report on standard error: " << result.errors;
    EXPECT_EQ(report->before, c.errors);
    EXPECT_EQ(report->message, *c.report);
  } else {
    EXPECT_EQ(result.exitStatus, c.arguments.front() == "missing.bin" ? 1 : 0);
    EXPECT_EQ(result.errors, c.errors);
  }
  for (const auto& [name, content] : c.after) EXPECT_TRUE(scratch.Read(name) == content) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleIntoTheData, ::testing::ValuesIn(IntoTheDataCases()),
                         [](const auto& param) { return param.param.name; });

// An output another run holds is refused after the wait; standard output appending to it adds
// nothing either.
TEST(ConsoleIntoTheData, OutputBusyWithAnotherRunKeepsItsContent) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kWineHandles;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kInput);
  scratch.Write("out.bin", kOld);
  const int holder = open((scratch / "out.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(holder, F_OFD_SETLK, &lock) != 0) {
    close(holder);
    GTEST_SKIP() << "this file system takes no open-file-description locks";
  }
  const int standardOutput = open((scratch / "out.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(standardOutput, 0);
  const ToolResult result = RunTool({.arguments = {"in.bin", "out.bin"},
                                     .workingDirectory = scratch.Path(),
                                     .standardOutput = StandardOutput::kGiven,
                                     .givenOutput = standardOutput,
                                     .separateErrors = true});
  close(standardOutput);
  close(holder);
  EXPECT_EQ(result.exitStatus, 1);
  const std::optional<Report> report = FindReport(result.errors, ToolModuleName());
  ASSERT_TRUE(report) << "no report on standard error: " << result.errors;
  EXPECT_EQ(report->message, "Cannot create file out.bin.");
  EXPECT_EQ(result.cause, "torvexa: out.bin: refused: another run kept the file busy past the wait");
  EXPECT_EQ(scratch.Read("out.bin"), kOld);
}

// The Overwrite way, which writes the file itself over, keeps the console out of it alike: the
// user may write the file but not the directory, so no replacement can be made beside it. Root
// runs the tool as another user, whom the modes bind.
TEST(ConsoleIntoTheData, OverwriteInPlaceAppending) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "a Wine prefix belongs to one Unix user";
  std::optional<uid_t> user;
  if (std::string reason; !UserWhomModesBind(user, reason)) GTEST_SKIP() << reason;
  const ScratchDirectory scratch;
  const std::string bitstreams = "projects/a-directory-with-a-rather-long-but-ordinary-name/bitstreams";
  scratch.MakeDirectory("projects");
  scratch.MakeDirectory("projects/a-directory-with-a-rather-long-but-ordinary-name");
  scratch.MakeDirectory(bitstreams);
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  scratch.Write(kLongName, kBitstream);
  if (user) {
    ASSERT_EQ(chown((scratch / kLongName).c_str(), *user, *user), 0);
  }
  ASSERT_EQ(chmod((scratch / bitstreams).c_str(), 0555), 0);
  const int standardOutput = open((scratch / kLongName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(standardOutput, 0);
  const ToolResult result = RunTool({.arguments = {kLongName},
                                     .workingDirectory = scratch.Path(),
                                     .standardOutput = StandardOutput::kGiven,
                                     .runAsUser = user,
                                     .givenOutput = standardOutput,
                                     .separateErrors = true});
  close(standardOutput);
  ASSERT_EQ(chmod((scratch / bitstreams).c_str(), 0755), 0);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, kGreeting + OverwriteNotice(kLongName));
  EXPECT_TRUE(scratch.Read(kLongName) == ReferenceReverse(kBitstream));
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"projects"}));
}

// Whether process `pid` holds `path` open both for reading and for reading and writing, as a run
// in place holds its input and the output it is about to write over. (Between fork and exec a
// child holds the test's own descriptors, which never read alone.)
bool ReadsAndHoldsForUpdate(pid_t pid, const std::string& path) {
  const std::string process = "/proc/" + std::to_string(pid);
  DIR* listing = opendir((process + "/fd").c_str());
  if (listing == nullptr) return false;
  bool reads = false;
  bool updates = false;
  while (const dirent* entry = readdir(listing)) {
    char target[4096];
    const std::string link = process + "/fd/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != path) continue;
    std::ifstream info(process + "/fdinfo/" + entry->d_name);
    std::string field;
    unsigned flags = O_PATH;
    while (info >> field) {
      if (field == "flags:" && info >> std::oct >> flags) break;
    }
    if ((flags & O_PATH) == 0) {
      reads = reads || (flags & O_ACCMODE) == O_RDONLY;
      updates = updates || (flags & O_ACCMODE) == O_RDWR;
    }
  }
  closedir(listing);
  return reads && updates;
}

// The name of the file being rewritten in place comes to lead to the file standard output
// appends to while the run waits for its turn: the run starts again on that file, and the
// console, which had kept its lines for a pipe or a file, moves them to standard error, a
// terminal, which shows them as a terminal must.
TEST(Console, MovedToATerminalMidRunShowsTheLinesAsATerminalMust) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "holds locks and renames files with POSIX calls";
  const ScratchDirectory scratch;
  const std::string name = "fw\x1b[2J.bin";
  scratch.Write(name, SampleBytes(500, 21));
  const std::string later = "what standard output appends to";
  scratch.Write("console.log", later);
  const int holder = open((scratch / name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(holder, F_OFD_SETLK, &lock) != 0) {
    close(holder);
    GTEST_SKIP() << "this file system takes no open-file-description locks";
  }
  int terminal = -1;
  int errors = -1;
  struct termios raw {};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&terminal, &errors, nullptr, &raw, nullptr), 0);
  const int standardOutput = open((scratch / "console.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(standardOutput, 0);
  ToolProcess tool({.arguments = {name},
                    .workingDirectory = scratch.Path(),
                    .standardOutput = StandardOutput::kGiven,
                    .givenOutput = standardOutput,
                    .descriptors = {{2, errors}}});
  close(errors);
  close(standardOutput);
  // Once the run holds the file it is to write over, it waits for its turn on that very file.
  ASSERT_TRUE(WaitUntilWaitingForHolder(tool.Pid())) << "the run never waited for its turn";
  ASSERT_TRUE(ReadsAndHoldsForUpdate(tool.Pid(), scratch / name)) << "the run waits without holding the file";
  ASSERT_EQ(rename((scratch / "console.log").c_str(), (scratch / name).c_str()), 0);
  close(holder);
  const ToolResult result = tool.Wait();

  std::string shown;
  char chunk[4096];
  for (ssize_t got = 0; (got = read(terminal, chunk, sizeof chunk)) > 0;)
    shown.append(chunk, static_cast<std::size_t>(got));
  close(terminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "");
  EXPECT_TRUE(scratch.Read(name) == ReferenceReverse(later)) << "console text in the data";
  EXPECT_EQ(shown, kGreeting + OverwriteNotice("fw?[2J.bin"));
}

// ---------------------------------------------------------------------------------------------
// Closed standard input and standard error are given the null device before the tool opens a
// file of its own, so none of its files takes their numbers. The tool is held at its input, a
// FIFO, with its output prepared.

std::string LinkAt(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

TEST(Console, ClosedStandardInputAndErrorHoldTheNullDevice) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "descriptors are a Unix matter";
  const ScratchDirectory scratch;
  MakeFifo(scratch / "in.fifo");
  ToolProcess tool(
      {.arguments = {"in.fifo", "out.bin"}, .workingDirectory = scratch.Path(), .closedDescriptors = {0, 2}});
  const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");
  const std::string descriptors = "/proc/" + std::to_string(tool.Pid()) + "/fd/";
  EXPECT_EQ(LinkAt(descriptors + "0"), "/dev/null");
  EXPECT_EQ(LinkAt(descriptors + "2"), "/dev/null");

  const std::string data = SampleBytes(70000, 13);
  WriteAll(fifo, data);
  close(fifo);
  const ToolResult result = tool.Wait();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(data));
}

// ---------------------------------------------------------------------------------------------
// A terminal shows every control character of a name as "?": a name can neither forge a line,
// a report or a prompt, nor move the cursor, clear the screen or retitle the window. A pipe or a
// file gets the bytes as they are. The line ends and the report's own LF are the program's.

struct ShownNameCase {
  std::string name;
  std::string raw;    // as the file is named
  std::string shown;  // as a terminal shows it
};

void PrintTo(const ShownNameCase& c, std::ostream* out) { *out << c.name; }

std::vector<ShownNameCase> ShownNameCases() {
  return {
      {"ForgedReport",
       "fw\"\r\nException EWriteError in module torvexa at 00000000.\nStream write "
       "error.\r\n\x1b]0;pwned\a\x1b[2J",
       "fw\"??Exception EWriteError in module torvexa at 00000000.?Stream write error.???]0;pwned??[2J"},
      {"EveryC0AndDelete",
       "c0 \x01\x02\x03\x04\x05\x06\a\b\t\n\v\f\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c"
       "\x1d\x1e\x1f\x7f end",
       "c0 " + std::string(32, '?') + " end"},
      {"C1InUtf8",
       "csi \xc2\x9b"
       "2J nel \xc2\x85 first \xc2\x80 last \xc2\x9f",
       "csi ?2J nel ? first ? last ?"},
      {"PrintableNeighboursKept",
       "nbsp \xc2\xa0 e-acute \xc3\xa9 euro \xe2\x82\xac clef \xf0\x9d\x84\x9e tilde ~",
       "nbsp \xc2\xa0 e-acute \xc3\xa9 euro \xe2\x82\xac clef \xf0\x9d\x84\x9e tilde ~"},
      // A raw 0x9B is the 8-bit form of CSI to a terminal that takes Latin-1.
      {"StrayBytes",
       "latin1 \xe9 csi \x9b"
       "2J high \xff",
       "latin1 ? csi ?2J high ?"},
      {"InvalidSequences", "overlong \xc0\x80 surrogate \xed\xa0\x80 cut \xe2\x82 past \xf4\x90\x80\x80 end",
       "overlong ?? surrogate ??? cut ?? past ???? end"},
  };
}

class NamesOnTheConsole : public ::testing::TestWithParam<ShownNameCase> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild())
      GTEST_SKIP() << "the Windows command line splits at these bytes, and Wine makes a console of its own";
  }
};

TEST_P(NamesOnTheConsole, InTheNotice) {
  const ShownNameCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(3000, 17);
  scratch.Write(c.raw, data);
  for (const StandardOutput kind : {StandardOutput::kTerminal, StandardOutput::kPipe}) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    const ToolResult result =
        RunTool({.arguments = {c.raw}, .workingDirectory = scratch.Path(), .standardOutput = kind});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console,
              kGreeting + OverwriteNotice(kind == StandardOutput::kTerminal ? c.shown : c.raw));
  }
  EXPECT_TRUE(scratch.Read(c.raw) == data) << "reversed twice";
}

TEST_P(NamesOnTheConsole, InTheReport) {
  const ShownNameCase& c = GetParam();
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(3000, 19));
  const std::string output = "nowhere/" + c.raw;
  for (const StandardOutput kind : {StandardOutput::kTerminal, StandardOutput::kPipe}) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    const ToolResult result = RunTool(
        {.arguments = {"in.bin", output}, .workingDirectory = scratch.Path(), .standardOutput = kind});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string message =
        "Cannot create file nowhere/" + (kind == StandardOutput::kTerminal ? c.shown : c.raw) + ".";
    // The report's first line ends in its own LF, the second in CR LF.
    const std::string headline = "Exception EFCreateError in module " + ToolModuleName() + " at ";
    ASSERT_TRUE(result.console.starts_with(kGreeting + headline)) << result.console;
    const std::string rest = result.console.substr(kGreeting.size() + headline.size());
    ASSERT_GE(rest.size(), 10U);
    EXPECT_EQ(rest.substr(8), ".\n" + message + "\r\n");
  }
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"in.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Names, NamesOnTheConsole, ::testing::ValuesIn(ShownNameCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace torvexa::testing
