// Moments that no timing hits for certain, reached with torvexa_paused: the tool stops itself at
// a named step, the test acts there and lets it go on. At each moment the program guards against
// something: a signal early or late in a write over the output, a name swapped in just before the
// exchange that publishes a replacement, an input replaced while its run waited for its turn.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/closed_directory_overwrite.hpp"
#include "support/console_text.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

constexpr const char* kPausedIsPosix = "the paused copy of the tool is a build of the POSIX program";

// `options` run by torvexa_paused, stopping the `time`th time it reaches `step`.
ToolOptions PausedAt(ToolOptions options, const std::string& step, unsigned time = 1) {
  options.command = {TORVEXA_PAUSED_BINARY};
  options.environment.push_back("TORVEXA_PAUSE_AT=" + step + ":" + std::to_string(time));
  return options;
}

// How many leading bytes of `seen` are those of `fresh`.
std::size_t SamePrefix(const std::string& seen, const std::string& fresh) {
  std::size_t same = 0;
  while (same < seen.size() && same < fresh.size() && seen[same] == fresh[same]) ++same;
  return same;
}

// ---------------------------------------------------------------------------------------------
// A request to end the run while an output is written over is honoured once the output is
// wholly old or wholly new again, by whichever is shorter: early on the old content is put back,
// late the new content is finished.

// An output the runner may write, in a directory where it may create nothing, so that the tool
// writes it over behind a backup.
class SignalDuringOverwrite : public ClosedDirectoryOverwrite {
 protected:
  static constexpr std::size_t kLength = std::size_t{8} << 20;

  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kPausedIsPosix;
    Prepare(kLength, kLength, 41);
  }

  // Stops the run the `time`th time it is about to write a piece over the output and sends it
  // SIGTERM there; the bytes of the output already new at that moment, and the run's end.
  std::pair<std::size_t, ToolResult> TerminateAtPiece(unsigned time) {
    ToolProcess tool(PausedAt(Options(), "before-overwrite-block", time));
    if (!tool.WaitUntilStopped()) {
      ADD_FAILURE() << "the run never reached piece " << time << " of its overwrite";
      return {0, tool.Wait()};
    }
    const std::size_t written = SamePrefix(scratch_.Read("out.bin").value_or(""), NewContent());
    kill(tool.Pid(), SIGTERM);
    tool.Continue();
    return {written, tool.Wait()};
  }

  void ExpectEndedBySignalWith(const ToolResult& result, const std::string& content) const {
    EXPECT_EQ(result.signal, SIGTERM)
        << "exit status " << result.exitStatus.value_or(-1) << ": " << result.console;
    const std::optional<std::string> after = scratch_.Read("out.bin");
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after == content) << (*after == Before()       ? "the old content"
                                       : *after == NewContent() ? "the new content"
                                                                : "mixed content")
                                   << " after the signal";
    ExpectNothingLeft();
  }
};

TEST_P(SignalDuringOverwrite, EarlyPutsTheOldContentBackLateFinishesTheNew) {
  // After the first piece: less is new than is left to write.
  const auto [earlyWritten, early] = TerminateAtPiece(2);
  ASSERT_GT(earlyWritten, 0U) << "nothing was new at the second piece";
  ASSERT_LT(earlyWritten, kLength / 4) << "the pieces are too large for an early moment";
  ExpectEndedBySignalWith(early, Before());

  // Three quarters in, by the size of a piece seen above: more is new than is left.
  Reset();
  const auto piece = static_cast<unsigned>((kLength * 3 / 4 + earlyWritten - 1) / earlyWritten + 1);
  const auto [lateWritten, late] = TerminateAtPiece(piece);
  ASSERT_GT(lateWritten, kLength / 2) << "piece " << piece << " came too early";
  ASSERT_LT(lateWritten, kLength) << "piece " << piece << " came after the whole output was new";
  ExpectEndedBySignalWith(late, NewContent());
}

INSTANTIATE_TEST_SUITE_P(Runs, SignalDuringOverwrite, kOverwriteCases, OverwriteCaseName);

// ---------------------------------------------------------------------------------------------
// A replacement is published by exchanging its hidden name with the output's. A file swapped in
// at the output's name just before is seen among what the exchange displaced, and put back.

TEST(ExchangeMoment, FileSwappedInJustBeforeTheExchangeIsPutBack) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPausedIsPosix;
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(1 << 20, 43);
  const std::string swappedIn = SampleBytes(5000, 44);
  scratch.Write("in.bin", data);
  scratch.Write("out.bin", "the old output");

  ToolProcess tool(
      PausedAt({.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path()}, "before-exchange"));
  ASSERT_TRUE(tool.WaitUntilStopped()) << "the run never reached the exchange";
  scratch.Write("other.bin", swappedIn);
  ASSERT_EQ(std::rename((scratch / "other.bin").c_str(), (scratch / "out.bin").c_str()), 0);
  tool.Continue();
  const ToolResult result = tool.Wait();

  EXPECT_EQ(result.exitStatus, 1) << "ended by signal " << result.signal.value_or(0) << ": "
                                  << result.console;
  const std::optional<Report> report = FindReport(result.console, "torvexa_paused");
  ASSERT_TRUE(report) << "no error report in: " << result.console;
  EXPECT_EQ(report->before, kGreeting);
  EXPECT_EQ(report->className, "EFCreateError");
  EXPECT_EQ(report->message, "Cannot create file out.bin.");
  EXPECT_EQ(scratch.Read("out.bin"), swappedIn) << "the file swapped in was replaced";
  EXPECT_EQ(scratch.Read("in.bin"), data);
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

// ---------------------------------------------------------------------------------------------
// A run reads its input only once its turn on it has come. When another run replaced the input
// meanwhile, the name leads to the other run's result, and that is what this run reads.

TEST(TurnMoment, InputReplacedBeforeTheTurnIsReadAfresh) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPausedIsPosix;
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(1 << 20, 45);
  scratch.Write("data.bin", original);

  ToolProcess copying(
      PausedAt({.arguments = {"data.bin", "copy.bin"}, .workingDirectory = scratch.Path()}, "before-turns"));
  ASSERT_TRUE(copying.WaitUntilStopped()) << "the run never reached its turn";
  const ToolResult inPlace = RunTool({.arguments = {"data.bin"}, .workingDirectory = scratch.Path()});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.console;
  ASSERT_EQ(scratch.Read("data.bin"), ReferenceReverse(original));
  copying.Continue();
  const ToolResult result = copying.Wait();

  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_EQ(scratch.Read("copy.bin"), original) << "the copy is of the input as it was before the other run";
  EXPECT_EQ(scratch.Entries(), (Names{"data.bin", "copy.bin"}));
}

}  // namespace
}  // namespace torvexa::testing
