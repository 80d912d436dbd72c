// The cause line on standard error: after every failure, one line that names the file and says
// why, in the system's words or the rule's; never after a success or the usage display, and never
// into a file the run names.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/console_text.hpp"
#include "support/mount_namespace.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

const std::string kSample = SampleBytes(64 << 10, 5);

struct CauseCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string cause;           // the whole line, without its LF
  std::string windowsCause{};  // where the Windows build under Wine words it otherwise
  // Makes the files of the case; returns why the case cannot run here, or nothing.
  std::function<std::optional<std::string>(const ScratchDirectory&, ToolOptions&)> prepare =
      [](const ScratchDirectory&, ToolOptions&) { return std::nullopt; };
  int exitStatus = 1;
  std::string notOnWindows{};
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

const std::string kPosixOnly = "the case uses POSIX modes, devices, limits or mounts";

std::optional<std::string> OnlyRoot() {
  if (geteuid() != 0) return "only root can mount a file system of its own";
  return std::nullopt;
}

std::vector<CauseCase> CauseCases() {
  return {
      {.name = "InputMissing",
       .arguments = {"missing.bin", "out.bin"},
       .cause = "torvexa: missing.bin: No such file or directory",
       .windowsCause = "torvexa: missing.bin: File not found"},
      {.name = "InputIsADirectory",
       .arguments = {"folder"},
       .cause = "torvexa: folder: Is a directory",
       .prepare =
           [](const ScratchDirectory& s, ToolOptions&) {
             s.MakeDirectory("folder");
             return std::nullopt;
           }},
      {.name = "InputInALoopOfLinks",
       .arguments = {"loop-a", "out.bin"},
       .cause = "torvexa: loop-a: Too many levels of symbolic links",
       .prepare =
           [](const ScratchDirectory& s, ToolOptions&) {
             EXPECT_EQ(symlink("loop-b", (s / "loop-a").c_str()), 0);
             EXPECT_EQ(symlink("loop-a", (s / "loop-b").c_str()), 0);
             return std::nullopt;
           },
       .notOnWindows = kPosixOnly},
      {.name = "EmptyInputName",
       .arguments = {"", "fw-msb.bin"},
       .cause = "torvexa: \"\": No such file or directory",
       .windowsCause = "torvexa: \"\": File not found"},
      {.name = "NameWithANewlineCannotForgeALine",
       .arguments = {"fw\ntorvexa: forged\x9b.bin"},
       .cause = "torvexa: fw?torvexa: forged?.bin: No such file or directory",
       .notOnWindows = "the Windows command line splits at a newline"},
      {.name = "ThirdName",
       .arguments = {"a.bit", "b.bit", "c.bit"},
       .cause = "torvexa: c.bit: refused: a third name; torvexa takes an input and an output"},
      {.name = "OutputInAMissingDirectory",
       .arguments = {"in.bin", "out/fw.bin"},
       .cause = "torvexa: out/fw.bin: No such file or directory",
       .windowsCause = "torvexa: out/fw.bin: Path not found"},
      {.name = "OutputIsADirectory",
       .arguments = {"in.bin", "folder"},
       .cause = "torvexa: folder: Is a directory",
       .prepare =
           [](const ScratchDirectory& s, ToolOptions&) {
             s.MakeDirectory("folder");
             return std::nullopt;
           }},
      // Refused even for root, who could write it: a file without any write bit is protected.
      {.name = "OutputWithoutAWriteBit",
       .arguments = {"in.bin", "locked.bin"},
       .cause = "torvexa: locked.bin: refused: the output has no write bit set",
       .prepare =
           [](const ScratchDirectory& s, ToolOptions&) {
             s.Write("locked.bin", "old", 0444);
             return std::nullopt;
           }},
      {.name = "DeviceWithNoRoom",
       .arguments = {"in.bin", "/dev/full"},
       .cause = "torvexa: /dev/full: No space left on device",
       .notOnWindows = kPosixOnly},
      {.name = "FileSizeLimit",
       .arguments = {"in.bin", "out.bin"},
       .cause = "torvexa: out.bin: File too large",
       .prepare =
           [](const ScratchDirectory&, ToolOptions& options) {
             options.fileSizeLimit = 4096;
             return std::nullopt;
           },
       .notOnWindows = kPosixOnly},
      {.name = "FullFileSystem",
       .arguments = {"in.bin", "small/out.bin"},
       .cause = "torvexa: small/out.bin: No space left on device",
       .notOnWindows = kPosixOnly},
      {.name = "ReadOnlyFileSystem",
       .arguments = {"in.bin", "frozen/out.bin"},
       .cause = "torvexa: frozen/out.bin: Read-only file system",
       .notOnWindows = kPosixOnly},
  };
}

class CauseLines : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CauseLines, NameTheFileAndTheCause) {
  const CauseCase& c = GetParam();
  if (TestingWindowsBuild() && !c.notOnWindows.empty()) GTEST_SKIP() << c.notOnWindows;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  scratch.Write("a.bit", kSample);
  ToolOptions options{.arguments = c.arguments, .workingDirectory = scratch.Path(), .separateErrors = true};
  std::optional<SmallTmpfs> mounted;
  if (c.name == "FullFileSystem" || c.name == "ReadOnlyFileSystem") {
    if (const std::optional<std::string> why = OnlyRoot()) GTEST_SKIP() << *why;
    const bool full = c.name == "FullFileSystem";
    mounted.emplace(scratch, full ? "small" : "frozen", full ? "size=16k" : "size=1m", full ? 0 : MS_RDONLY);
    ASSERT_TRUE(mounted->Mounted()) << "mounting a tmpfs failed";
  }
  if (const std::optional<std::string> why = c.prepare(scratch, options)) GTEST_SKIP() << *why;
  const ToolResult result = RunTool(options);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
  EXPECT_EQ(result.cause, TestingWindowsBuild() && !c.windowsCause.empty() ? c.windowsCause : c.cause);
  EXPECT_EQ(result.errors, "") << "more than the cause line on standard error";
  EXPECT_TRUE(scratch.Read("in.bin") == kSample) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, CauseLines, ::testing::ValuesIn(CauseCases()),
                         [](const auto& param) { return param.param.name; });

// A success and the usage display write nothing to standard error.
TEST(CauseLine, NoneAfterASuccessOrTheUsageDisplay) {
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"in.bin", "out.bin"}, std::vector<std::string>{"in.bin"},
        std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    const ToolResult result =
        RunTool({.arguments = arguments, .workingDirectory = scratch.Path(), .separateErrors = true});
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.cause, "");
  }
}

// Standard output and standard error both lead to the output (`torvexa in out >>out 2>&1`), or
// standard error alone does: the console text and the cause line go nowhere, and the output
// keeps its bytes exactly.
TEST(CauseLine, NeverIntoAFileTheRunNames) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "the case hands the tool POSIX descriptors";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  for (const bool withStandardOutput : {true, false}) {
    SCOPED_TRACE(withStandardOutput ? "2>&1" : "2>>");
    // Opened before its write bits go, as a shell's redirection may be: the run refuses it then.
    scratch.Write("locked.bin", "old content", 0644);
    const int appended = open((scratch / "locked.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appended, 0);
    ASSERT_EQ(chmod((scratch / "locked.bin").c_str(), 0444), 0);
    ToolOptions options{.arguments = {"in.bin", "locked.bin"}, .workingDirectory = scratch.Path()};
    if (withStandardOutput) {
      options.standardOutput = StandardOutput::kGiven;
      options.givenOutput = appended;
    }
    options.descriptors = {{2, appended}};
    const ToolResult result = RunTool(options);
    close(appended);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(scratch.Read("locked.bin"), "old content");
    if (!withStandardOutput) {
      EXPECT_NE(result.console.find("Cannot create file locked.bin."), std::string::npos);
    }
    ASSERT_EQ(chmod((scratch / "locked.bin").c_str(), 0644), 0);
  }
}

// The refusal of a third name looks at the names first: with standard output appending to the
// second, the usage goes to standard error and the second file keeps its bytes.
TEST(CauseLine, ThirdNameRefusalKeepsTheConsoleOutOfTheNamedFiles) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "the case hands the tool POSIX descriptors";
  const ScratchDirectory scratch;
  scratch.Write("a", kSample);
  scratch.Write("b", "old b");
  scratch.Write("c", "old c");
  const int appended = open((scratch / "b").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appended, 0);
  const ToolResult result = RunTool({.arguments = {"a", "b", "c"},
                                     .workingDirectory = scratch.Path(),
                                     .standardOutput = StandardOutput::kGiven,
                                     .givenOutput = appended,
                                     .separateErrors = true});
  close(appended);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(scratch.Read("b"), "old b");
  EXPECT_EQ(scratch.Read("c"), "old c");
  EXPECT_EQ(result.errors, kGreeting + kSyntax);
  EXPECT_EQ(result.cause, "torvexa: c: refused: a third name; torvexa takes an input and an output");
}

// A reader of standard error that has gone (EPIPE, and SIGPIPE at its default) changes neither
// the console text nor the exit status.
TEST(CauseLine, StandardErrorWithoutAReaderChangesNothing) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "the case hands the tool POSIX descriptors";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  const ToolResult notFound = RunTool(
      {.arguments = {"missing.bin"}, .workingDirectory = scratch.Path(), .descriptors = {{2, ends[1]}}});
  const ToolResult failed = RunTool({.arguments = {"in.bin", "out/fw.bin"},
                                     .workingDirectory = scratch.Path(),
                                     .descriptors = {{2, ends[1]}}});
  close(ends[1]);
  EXPECT_EQ(notFound.exitStatus, 1);
  EXPECT_FALSE(notFound.signal);
  EXPECT_EQ(notFound.console, kGreeting + kUsage);
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_FALSE(failed.signal);
  EXPECT_NE(failed.console.find("Cannot create file out/fw.bin.\r\n"), std::string::npos) << failed.console;
}

}  // namespace
}  // namespace torvexa::testing
