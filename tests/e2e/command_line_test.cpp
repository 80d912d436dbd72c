// The tool run end to end on real files: arguments, console bytes, exit status and every file in
// the directory afterwards.
#include <gtest/gtest.h>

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

const std::string kSample = SampleBytes(1000);
// Must stay below kSample: objects at namespace scope in one file are initialised in the order
// they are defined, so swapping the two would reverse a string not yet constructed.
const std::string kReversed = ReferenceReverse(kSample);
// The blank after \xE9 ends the hex escape, which would otherwise swallow a following digit or a
// letter from a to f.
const std::string kOddName = "caf\xE9 mit Leerzeichen.bin";  // Latin-1, not UTF-8

struct FileBefore {
  std::string content;
  mode_t mode = 0644;
};

struct ReportExpected {
  std::string className;
  std::string message;
};

// One row of the table: what the directory holds before the run, what the tool is given, and what
// must be seen afterwards. The designated initialisers in Cases() have to follow the order of
// these fields, and a field left out takes its default.
struct Case {
  std::string name;
  std::map<std::string, FileBefore> files{};
  std::vector<std::string> directories{};
  std::vector<std::string> arguments{};
  std::string console{};  // before any report
  // Without a value the run must exit with 0 and print exactly the text in console; that holds for
  // the usage text too, as in NoArguments.
  std::optional<ReportExpected> report{};
  // Every entry the directory holds afterwards, with the content of the files among them.
  std::map<std::string, std::optional<std::string>> after{};
  std::string notOnWindows{};  // why the case means nothing for the Windows build, if it does not
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The after list must name untouched inputs too, because the test compares the whole set of
// entries. A file inside a folder is not listed, so RelativePathShownAsTyped expects just sub. In
// LongerOutputIsReplacedWhole a 10-byte input goes over a 1000-byte output: the result must be
// those 10 bytes reversed, with none of the other 990 left behind them.
std::vector<Case> Cases() {
  const std::string greeting = kGreeting;
  // The expected messages close with one full stop: nowhere/out.bin gets one added, while
  // nowhere/out. already ends in one and gets no second.
  return {
      {.name = "NoArguments", .console = greeting + kUsage},
      {.name = "InputIsADirectory",
       .directories = {"folder"},
       .arguments = {"folder"},
       .console = greeting + kUsage,
       .after = {{"folder", std::nullopt}}},
      {.name = "MissingInputLooksNoFurther",
       .files = {{"other.bin", {kSample}}},
       .arguments = {"missing.bin", "other.bin"},
       .console = greeting + kUsage,
       .after = {{"other.bin", kSample}}},
      {.name = "OneArgumentRewritesInPlace",
       .files = {{"data.bin", {kSample}}},
       .arguments = {"data.bin"},
       .console = greeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
      {.name = "TwoArgumentsLeaveInputAlone",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "out.bin"},
       .console = greeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "LongerOutputIsReplacedWhole",
       .files = {{"in.bin", {kSample.substr(0, 10)}}, {"out.bin", {kSample}}},
       .arguments = {"in.bin", "out.bin"},
       .console = greeting,
       .after = {{"in.bin", kSample.substr(0, 10)}, {"out.bin", kReversed.substr(0, 10)}}},
      {.name = "SameFileTwiceIsAnnounced",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "in.bin"},
       .console = greeting + OverwriteNotice("in.bin"),
       .after = {{"in.bin", kReversed}}},
      {.name = "ThirdArgumentIsIgnored",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "out.bin", "third.bin"},
       .console = greeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "EmptyFirstArgumentTakesNoPosition",
       .files = {{"data.bin", {kSample}}},
       .arguments = {"", "data.bin"},
       .console = greeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
      {.name = "EmptyArgumentsBetweenNames",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"", "in.bin", "", "out.bin"},
       .console = greeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      {.name = "NamesBeginningWithDashesAreFiles",
       .files = {{"-x", {kSample}}},
       .arguments = {"-x", "--help"},
       .console = greeting,
       .after = {{"-x", kSample}, {"--help", kReversed}}},
      {.name = "NameWithBlanksAndLatin1Bytes",
       .files = {{kOddName, {kSample}}},
       .arguments = {kOddName},
       .console = greeting + OverwriteNotice(kOddName),
       .after = {{kOddName, kReversed}},
       .notOnWindows =
           "Wine converts arguments from the Unix locale, so a Latin-1 byte does not arrive as it is"},
      {.name = "RelativePathShownAsTyped",
       .files = {{"sub/x.bin", {kSample}}},
       .directories = {"sub"},
       .arguments = {"./sub/../sub/x.bin"},
       .console = greeting + OverwriteNotice("./sub/../sub/x.bin"),
       .after = {{"sub", std::nullopt}}},
      {.name = "EmptyInputGivesEmptyOutput",
       .files = {{"empty.bin", {""}}, {"out.bin", {kSample}}},
       .arguments = {"empty.bin", "out.bin"},
       .console = greeting,
       .after = {{"empty.bin", ""}, {"out.bin", ""}}},
      {.name = "EmptyInputInPlace",
       .files = {{"empty.bin", {""}}},
       .arguments = {"empty.bin"},
       .console = greeting + OverwriteNotice("empty.bin"),
       .after = {{"empty.bin", ""}}},
      {.name = "OutputInMissingDirectory",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "nowhere/out.bin"},
       .console = greeting,
       .report = ReportExpected{"EFCreateError", "Cannot create file nowhere/out.bin."},
       .after = {{"in.bin", kSample}}},
      {.name = "OutputPathEndingInAFullStop",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "nowhere/out."},
       .console = greeting,
       .report = ReportExpected{"EFCreateError", "Cannot create file nowhere/out."},
       .after = {{"in.bin", kSample}}},
      {.name = "OutputIsADirectory",
       .files = {{"in.bin", {kSample}}},
       .directories = {"folder"},
       .arguments = {"in.bin", "folder"},
       .console = greeting,
       .report = ReportExpected{"EFCreateError", "Cannot create file folder."},
       .after = {{"in.bin", kSample}, {"folder", std::nullopt}}},
      {.name = "ReadOnlyFileInPlaceIsRefused",
       .files = {{"locked.bin", {kSample, 0444}}},
       .arguments = {"locked.bin"},
       .console = greeting + OverwriteNotice("locked.bin"),
       .report = ReportExpected{"EFCreateError", "Cannot create file locked.bin."},
       .after = {{"locked.bin", kSample}}},
      {.name = "ReadOnlyOutputIsRefused",
       .files = {{"in.bin", {kSample}}, {"locked.bin", {"old", 0444}}},
       .arguments = {"in.bin", "locked.bin"},
       .console = greeting,
       .report = ReportExpected{"EFCreateError", "Cannot create file locked.bin."},
       .after = {{"in.bin", kSample}, {"locked.bin", "old"}}},
  };
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, Run) {
  const Case& c = GetParam();
  if (TestingWindowsBuild() && !c.notOnWindows.empty()) GTEST_SKIP() << c.notOnWindows;
  const ScratchDirectory scratch;
  // Directories come before files, so that sub/x.bin finds its parent in place.
  for (const std::string& directory : c.directories) scratch.MakeDirectory(directory);
  for (const auto& [name, file] : c.files) scratch.Write(name, file.content, file.mode);

  // Running inside the scratch directory lets the cases use short relative names, and the notices
  // and messages can be compared without a temporary path in them.
  const ToolResult result = RunTool({.arguments = c.arguments, .workingDirectory = scratch.Path()});

  // A refused run prints its report after the text in console, so comparing the whole output with
  // that text would fail; the helper gets the parts separately.
  if (c.report) {
    ExpectReport(result, c.console, c.report->className, c.report->message);
  } else {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console, c.console);
  }

  std::set<std::string> expectedEntries;
  for (const auto& [name, content] : c.after) {
    expectedEntries.insert(name);
    // No content marks a directory: its name still counts among the entries, but there is nothing
    // to read.
    if (content) {
      // Both sides are optionals, so a missing file shows up as a mismatch and stays distinct from
      // an empty one, which EmptyInputGivesEmptyOutput relies on.
      EXPECT_EQ(scratch.Read(name), content) << name;
    }
  }
  // Equality of the two sets fails in both directions: on an expected file that is gone and on an
  // extra one, such as a temporary file left by the tool.
  EXPECT_EQ(scratch.Entries(), expectedEntries) << "stray or missing files";
}

// The case name becomes the last part of the test's name, so it has to be unique in the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

TEST(CommandLineTwice, SecondRunRestoresTheFile) {
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(70000, 7);
  scratch.Write("image.bin", original);
  const ToolOptions inPlace{.arguments = {"image.bin"}, .workingDirectory = scratch.Path()};

  ASSERT_EQ(RunTool(inPlace).exitStatus, 0);
  // Reversing twice gives back the original, but so would a tool that changed nothing; this check
  // between the runs tells the two apart.
  EXPECT_EQ(scratch.Read("image.bin"), ReferenceReverse(original));
  ASSERT_EQ(RunTool(inPlace).exitStatus, 0);
  EXPECT_EQ(scratch.Read("image.bin"), original);
}

}  // namespace
}  // namespace torvexa::testing
