// The tool run end to end on real files: arguments, console bytes, exit status and every file in
// the directory afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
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

// Three tables of cases drive three parameterized tests, and a few single tests cover what needs
// its own set-up. A test fills a scratch directory, runs the tool inside it through RunTool, then
// compares the result and the directory with what the case states. Set-up has to come first, since
// the names in the arguments are mostly relative to that directory. Names that lead to no input
// expect the usage text, while reachable ones expect the reversed content. The sample and its
// reversal are shared as constants, so each test can write its files afresh.
const std::string kSample = SampleBytes(1000);
// Has to stay below kSample, because constants of one file are initialised from top to bottom. The
// table also compares the first 10 bytes of this value with the output for a 10-byte input, so it
// relies on a reversal in which a byte's result does not depend on the bytes after it.
const std::string kReversed = ReferenceReverse(kSample);
// The hex escape ends at the blank. A hex digit right after \xE9 would be taken into the escape
// and change the byte.
const std::string kOddName = "caf\xE9 mit Leerzeichen.bin";  // Latin-1, not UTF-8

struct FileBefore {
  std::string content;
  // A table entry such as {kSample} keeps this default, while {kSample, 0444} makes a file without
  // write permission.
  mode_t mode = 0644;
};

// Its presence in a Case switches Run from comparing status and console itself to ExpectReport,
// which also gets the console text that precedes the report.
struct ReportExpected {
  std::string className;
  std::string message;
};

// The table sets members by name, and such initialisers must follow the order of declaration, so
// moving a member here means moving it in the entries too. The name becomes part of the test's
// name: letters and digits without blanks, and no two alike.
struct Case {
  std::string name;
  std::map<std::string, FileBefore> files{};
  std::vector<std::string> directories{};
  std::vector<std::string> arguments{};
  std::string console{};  // before any report
  std::optional<ReportExpected> report{};
  int exitStatus = 0;  // without a report
  // Every entry the directory holds afterwards, with the content of the files among them.
  std::map<std::string, std::optional<std::string>> after{};
  std::string notOnWindows{};  // why the case means nothing for the Windows build, if it does not
};

// GoogleTest finds this by argument type and uses it when it prints the parameter, so a failure
// shows the case's name instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// In `after`, nullopt stands for a directory, which is checked by name alone, while "" demands an
// existing, empty file. The entries listed are those at the top of the scratch directory:
// RelativePathShownAsTyped names "sub" but not "sub/x.bin". A case that leaves out `exitStatus`
// and `report` expects a run that ends with 0.
std::vector<Case> Cases() {
  const std::string greeting = kGreeting;
  return {
      {.name = "NoArguments", .console = greeting + kUsage},
      {.name = "OnlyEmptyArguments", .arguments = {"", ""}, .console = greeting + kUsage},
      {.name = "InputIsADirectory",
       .directories = {"folder"},
       .arguments = {"folder"},
       .console = greeting + kUsage,
       .exitStatus = 1,
       .after = {{"folder", std::nullopt}}},
      {.name = "MissingInputLooksNoFurther",
       .files = {{"other.bin", {kSample}}},
       .arguments = {"missing.bin", "other.bin"},
       .console = greeting + kUsage,
       .exitStatus = 1,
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
      {.name = "SameFileTwiceRewritesWithoutNotice",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "in.bin"},
       .console = greeting,
       .after = {{"in.bin", kReversed}}},
      // `torvexa *.bit` with three matches: nothing is read or written, the second file above all.
      {.name = "ThirdNameIsRefusedBeforeAnythingIsOpened",
       .files = {{"a.bit", {kSample}}, {"b.bit", {"old b"}}, {"c.bit", {"old c"}}},
       .arguments = {"a.bit", "b.bit", "c.bit"},
       .console = greeting + kSyntax,
       .exitStatus = 1,
       .after = {{"a.bit", kSample}, {"b.bit", "old b"}, {"c.bit", "old c"}}},
      {.name = "EmptyArgumentsAfterTheOutputChangeNothing",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"in.bin", "out.bin", "", ""},
       .console = greeting,
       .after = {{"in.bin", kSample}, {"out.bin", kReversed}}},
      // An unset variable in `torvexa "$FW" fw-msb.bin` must not turn into an in-place rewrite.
      {.name = "EmptyFirstArgumentKeepsItsPlace",
       .files = {{"data.bin", {kSample}}},
       .arguments = {"", "data.bin"},
       .console = greeting + kUsage,
       .exitStatus = 1,
       .after = {{"data.bin", kSample}}},
      {.name = "EmptyArgumentsBetweenNamesKeepTheirPlaces",
       .files = {{"in.bin", {kSample}}},
       .arguments = {"", "in.bin", "", "out.bin"},
       .console = greeting + kSyntax,
       .exitStatus = 1,
       .after = {{"in.bin", kSample}}},
      {.name = "EmptyOutputNameRewritesInPlace",
       .files = {{"data.bin", {kSample}}},
       .arguments = {"data.bin", ""},
       .console = greeting + OverwriteNotice("data.bin"),
       .after = {{"data.bin", kReversed}}},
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
  // GTEST_SKIP returns from the test, so a case that does not apply leaves before a directory is
  // made or the tool is started.
  if (TestingWindowsBuild() && !c.notOnWindows.empty()) GTEST_SKIP() << c.notOnWindows;
  const ScratchDirectory scratch;
  // Directories come before files because a file may lie in one of them: "sub/x.bin" could not be
  // created before "sub" exists.
  for (const std::string& directory : c.directories) scratch.MakeDirectory(directory);
  for (const auto& [name, file] : c.files) scratch.Write(name, file.content, file.mode);

  const ToolResult result = RunTool({.arguments = c.arguments, .workingDirectory = scratch.Path()});

  if (c.report) {
    // The case's exitStatus is not consulted on this branch, so a case with a report can leave it
    // at 0 without claiming that the run succeeds.
    ExpectReport(result, c.console, c.report->className, c.report->message);
  } else {
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.console, c.console);
  }

  std::set<std::string> expectedEntries;
  for (const auto& [name, content] : c.after) {
    expectedEntries.insert(name);
    if (content) {
      // Read yields an optional, so a file that is absent compares unequal to the expected
      // content, even when that content is empty.
      EXPECT_EQ(scratch.Read(name), content) << name;
    }
  }
  // Comparing whole sets works in both directions: a leftover temporary file fails the test just
  // as a missing output does. The content checks above would notice only the second.
  EXPECT_EQ(scratch.Entries(), expectedEntries) << "stray or missing files";
}

// The function at the end supplies the last part of the test name, as in
// Cases/CommandLine.Run/NoArguments, by which a single case can be filtered.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// Argument 1 names something, but nothing there can be read: the not-found text and the usage,
// and exit status 1, so that `torvexa fw.bin fw-msb.bin && flash fw-msb.bin` never goes on to
// a stale output. Nothing is created.
struct NotThereCase {
  std::string name;
  std::string input;
  // The default does nothing but can be called. The test calls `prepare` for all cases without a
  // check, and an empty std::function would throw there.
  std::function<void(const ScratchDirectory&)> prepare = [](const ScratchDirectory&) {};
  std::string notOnWindows{};
};

void PrintTo(const NotThereCase& c, std::ostream* out) { *out << c.name; }

// symlink stores the target as text without looking it up, so dangling links, loops and chains
// built from the front are possible. A failed ASSERT leaves just this helper, which is why the
// tests look at HasFatalFailure after `prepare`.
void Link(const ScratchDirectory& scratch, const std::string& target, const std::string& name) {
  ASSERT_EQ(symlink(target.c_str(), (scratch / name).c_str()), 0) << name;
}

// l<first> -> l<first+1> -> ... -> l<last> -> in.bin: last - first + 1 links to follow.
void LinkChain(const ScratchDirectory& scratch, int first, int last) {
  // With first 0 and last 40 the loop makes 40 links, l0 to l39, and the line after it adds l40,
  // which gives 41. With 1 and 40 the sum is 40, the most that Linux follows in one lookup. When
  // first equals last the loop is skipped and one link remains.
  for (int index = first; index < last; ++index)
    Link(scratch, "l" + std::to_string(index + 1), "l" + std::to_string(index));
  Link(scratch, "in.bin", "l" + std::to_string(last));
}

const std::string kNoLinks = "a symbolic link means nothing to a Windows program";

// The entries count on "in.bin" and "folder", which the test creates before it calls `prepare`.
// The long name has 256 characters, one more than the usual limit of 255 for a single path
// component.
std::vector<NotThereCase> NotThereCases() {
  return {
      {.name = "Missing", .input = "missing.bin"},
      {.name = "Directory", .input = "folder"},
      {.name = "DirectoryWithTrailingSlash", .input = "folder/"},
      {.name = "CurrentDirectory", .input = "."},
      {.name = "ParentOfADirectory", .input = "folder/.."},
      {.name = "FileWithTrailingSlash", .input = "in.bin/", .notOnWindows = "Windows drops the slash"},
      {.name = "FileAsADirectoryOnTheWay", .input = "in.bin/x"},
      {.name = "MissingDirectoryOnTheWay", .input = "nowhere/in.bin"},
      {.name = "NameTooLong", .input = std::string(256, 'n'), .notOnWindows = "Wine maps long names itself"},
      {.name = "DanglingLink",
       .input = "dangling",
       .prepare = [](const ScratchDirectory& s) { Link(s, "gone.bin", "dangling"); },
       .notOnWindows = kNoLinks},
      {.name = "LinkToADirectory",
       .input = "to-folder",
       .prepare = [](const ScratchDirectory& s) { Link(s, "folder", "to-folder"); },
       .notOnWindows = kNoLinks},
      {.name = "LinkLoop",
       .input = "loop-a",
       .prepare =
           [](const ScratchDirectory& s) {
             // Until the second link exists this one dangles. With both in place, loop-a leads to
             // loop-b and back, so a lookup from either name reaches no file.
             Link(s, "loop-b", "loop-a");
             Link(s, "loop-a", "loop-b");
           },
       .notOnWindows = kNoLinks},
      {.name = "ChainOf41Links",
       .input = "l0",
       .prepare = [](const ScratchDirectory& s) { LinkChain(s, 0, 40); },
       .notOnWindows = kNoLinks},
      {.name = "DirectoryDescriptorName",
       .input = "/dev/fd/9",
       .prepare = [](const ScratchDirectory&) {},
       .notOnWindows = "descriptors by name are a Unix matter"},
  };
}

class NamedInputNotThere : public ::testing::TestWithParam<NotThereCase> {};

TEST_P(NamedInputNotThere, ShowsTheUsageAndFails) {
  const NotThereCase& c = GetParam();
  if (TestingWindowsBuild() && !c.notOnWindows.empty()) GTEST_SKIP() << c.notOnWindows;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  scratch.MakeDirectory("folder");
  c.prepare(scratch);
  if (HasFatalFailure()) return;
  // Taken after `prepare`, so that the links a case makes count as present before the run and not
  // as something the tool created.
  const std::set<std::string> before = scratch.Entries();
  // Descriptor 9 holds a directory, for the one case that names it.
  const int folder = open((scratch / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  // Both forms run in the same directory, with and without an output name. The checks after the
  // loop cover the two together, since neither run may leave a change for the other to find.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{c.input, "out.bin"}, std::vector<std::string>{c.input}}) {
    const ToolResult result =
        RunTool({.arguments = arguments, .workingDirectory = scratch.Path(), .descriptors = {{9, folder}}});
    EXPECT_EQ(result.exitStatus, 1) << arguments.size() << " argument(s)";
    // No overwrite notice is expected even with a single argument: the input must prove readable
    // before the tool announces that it will rewrite it.
    EXPECT_EQ(result.console, kGreeting + kUsage) << arguments.size() << " argument(s)";
  }
  // Closed after the loop because both runs are handed this descriptor as their number 9.
  close(folder);
  EXPECT_EQ(scratch.Entries(), before) << "something was created";
  EXPECT_EQ(scratch.Read("in.bin"), kSample);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedInputNotThere, ::testing::ValuesIn(NotThereCases()),
                         [](const auto& param) { return param.param.name; });

// What the walk that opens the input can reach is there, however the system's own calls would
// fail on the name: it is read, and the run succeeds.
struct ThereCase {
  std::string name;
  std::string input;
  std::function<void(const ScratchDirectory&)> prepare = [](const ScratchDirectory&) {};
  // Fits the cases whose name ends at in.bin. The device and the procfs file hold something else
  // and state it themselves.
  std::string content = kSample;  // what the input holds
};

void PrintTo(const ThereCase& c, std::ostream* out) { *out << c.name; }

std::vector<ThereCase> ThereCases() {
  // Each "./" adds two bytes and stays in the same directory. The loop still runs at 4096 and
  // stops at 4098, and "in.bin" brings the path to 4104 bytes, past the 4096 of Linux's PATH_MAX,
  // though it names the same file.
  std::string beyondPathMax;
  while (beyondPathMax.size() <= 4096) beyondPathMax += "./";
  beyondPathMax += "in.bin";
  return {
      {.name = "PathLongerThanPathMax", .input = beyondPathMax},
      {.name = "ChainOf40Links",
       .input = "l1",
       .prepare = [](const ScratchDirectory& s) { LinkChain(s, 1, 40); }},
      {.name = "Device", .input = "/dev/null", .content = ""},
      {.name = "ProcfsFile",
       .input = "/proc/version",
       .content = CaptureOutput({"cat", "/proc/version"}).value_or("")},
  };
}

class NamedInputThere : public ::testing::TestWithParam<ThereCase> {};

TEST_P(NamedInputThere, IsRead) {
  const ThereCase& c = GetParam();
  if (TestingWindowsBuild()) GTEST_SKIP() << "names and files of a Unix system";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  c.prepare(scratch);
  if (HasFatalFailure()) return;
  const ToolResult copied = RunTool({.arguments = {c.input, "out.bin"}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(copied.exitStatus, 0) << copied.console;
  EXPECT_EQ(copied.console, kGreeting);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the binary content. For /dev/null
  // this still demands that out.bin exists, since an absent file is not equal to an empty string.
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(c.content)) << "not the input reversed";
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedInputThere, ::testing::ValuesIn(ThereCases()),
                         [](const auto& param) { return param.param.name; });

// A path the system's own calls cannot take is rewritten in place like any other.
TEST(NamedInputThere, PathLongerThanPathMaxInPlace) {
  // A plain TEST beside the parameterized suite of the same name: this one is listed as
  // NamedInputThere, the others as Cases/NamedInputThere, so a filter for one does not select the
  // other.
  if (TestingWindowsBuild()) GTEST_SKIP() << "names of a Unix system";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", kSample);
  std::string path;
  while (path.size() <= 4096) path += "./";
  path += "in.bin";
  const ToolResult result = RunTool({.arguments = {path}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting + OverwriteNotice(path));
  EXPECT_TRUE(scratch.Read("in.bin") == kReversed);
}

// A directory the caller may not search hides what is in it: nothing there to read. A file the
// caller may not read is there all the same: it cannot be opened, which the report says. Root
// runs the tool as another user, whom the modes bind.
TEST(NamedInputNotThere, InADirectoryTheCallerCannotSearch) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "a Wine prefix belongs to one Unix user";
  std::optional<uid_t> user;
  // On success `user` is either set, and the tool is run as that user, or left empty, and it runs
  // as the caller.
  if (std::string reason; !UserWhomModesBind(user, reason)) GTEST_SKIP() << reason;
  const ScratchDirectory scratch;
  if (user) {
    // Hands the scratch directory to the user the tool will run as, so that the modes set below
    // decide the outcome and not the ownership of the directory around them.
    ASSERT_EQ(chown(scratch.Path().c_str(), *user, *user), 0);
  }
  scratch.MakeDirectory("closed");
  scratch.Write("closed/in.bin", kSample);
  // Has to follow the write into "closed": once the mode is 0000, a caller who is not root could
  // no longer create a file there.
  ASSERT_EQ(chmod((scratch / "closed").c_str(), 0000), 0);
  scratch.Write("unreadable.bin", kSample, 0000);
  const ToolOptions hidden{
      .arguments = {"closed/in.bin", "out.bin"}, .workingDirectory = scratch.Path(), .runAsUser = user};
  const ToolResult result = RunTool(hidden);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.console, kGreeting + kUsage);

  // A copy that differs in its arguments alone, so the different outcome comes from the input:
  // looking up unreadable.bin succeeds and opening it fails, whereas closed/in.bin cannot even be
  // looked up.
  ToolOptions unreadable = hidden;
  unreadable.arguments = {"unreadable.bin", "out.bin"};
  ExpectReport(RunTool(unreadable), kGreeting, "EFOpenError", "Cannot open file unreadable.bin.");
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"closed", "unreadable.bin"}));
  // Gives back the search permission, without which a caller who is not root could not remove the
  // file inside. The EXPECT checks above do not end the test when they fail, so this line is still
  // reached.
  ASSERT_EQ(chmod((scratch / "closed").c_str(), 0755), 0);
}

TEST(CommandLineTwice, SecondRunRestoresTheFile) {
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(70000, 7);
  scratch.Write("image.bin", original);
  // The same options serve both runs: the second takes as its input what the first left under that
  // name.
  const ToolOptions inPlace{.arguments = {"image.bin"}, .workingDirectory = scratch.Path()};

  ASSERT_EQ(RunTool(inPlace).exitStatus, 0);
  // The check in between is needed because a tool that changed nothing would also leave the
  // original content after two runs.
  EXPECT_EQ(scratch.Read("image.bin"), ReferenceReverse(original));
  ASSERT_EQ(RunTool(inPlace).exitStatus, 0);
  EXPECT_EQ(scratch.Read("image.bin"), original);
}

}  // namespace
}  // namespace torvexa::testing
