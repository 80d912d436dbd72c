// How the console output behaves on each kind of standard output.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/fifo.hpp"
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

}  // namespace
}  // namespace torvexa::testing
