// Every way of naming the input as its own output rewrites it in place; only an empty output
// name announces it, so that a successful run with two names writes exactly two lines.
// Arguments after the output are not read.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

struct InPlaceCase {
  const char* label;
  std::vector<std::string> arguments;  // "ABS" stands for the scratch directory's path
  bool announced;                      // the overwrite notice, with the input's name
};

void PrintTo(const InPlaceCase& each, std::ostream* out) { *out << each.label; }

class InPlaceNames : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlaceNames, RewriteTheInput) {
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(20000, 41);
  scratch.Write("f", data);
  scratch.MakeDirectory("dir");
  const std::string label = GetParam().label;
  if (TestingWindowsBuild() && (label == "ThroughALink" || label == "Absolute"))
    GTEST_SKIP() << "a Unix link or path means nothing to a Windows program";
  if (label == "ThroughALink") {
    ASSERT_EQ(symlink("f", (scratch / "link-to-f").c_str()), 0);
  }
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument.starts_with("ABS")) argument.replace(0, 3, scratch.Path());
  }
  const ToolResult result = RunTool({.arguments = arguments, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(result.console, GetParam().announced ? kGreeting + OverwriteNotice("f") : kGreeting);
  EXPECT_TRUE(scratch.Read("f") == ReferenceReverse(data)) << "not rewritten in place";
  EXPECT_FALSE(scratch.Read("third"));
}

INSTANTIATE_TEST_SUITE_P(Spellings, InPlaceNames,
                         ::testing::Values(InPlaceCase{"OneName", {"f"}, true},
                                           InPlaceCase{"EmptyOutput", {"f", ""}, true},
                                           InPlaceCase{"EmptyAfterTheOutput", {"f", "", ""}, true},
                                           InPlaceCase{"SameName", {"f", "f"}, false},
                                           InPlaceCase{"DotSlash", {"f", "./f"}, false},
                                           InPlaceCase{"Absolute", {"f", "ABS/f"}, false},
                                           InPlaceCase{"DotDot", {"f", "dir/../f"}, false},
                                           InPlaceCase{"EmptyThird", {"f", "./f", ""}, false},
                                           InPlaceCase{"ThroughALink", {"f", "link-to-f"}, false}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& each) {
                           return std::string(each.param.label);
                         });

// Another hard link is another file's name as far as the output goes: it gets the new content
// under a new inode, and the input's name keeps the old, so nothing is rewritten in place.
TEST(InPlaceNames, ASecondHardLinkAsOutputLeavesTheInputsName) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "hard links are made with POSIX calls here";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(20000, 43);
  scratch.Write("f", data);
  ASSERT_EQ(link((scratch / "f").c_str(), (scratch / "second-name").c_str()), 0);
  const ToolResult result = RunTool({.arguments = {"f", "second-name"}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_TRUE(scratch.Read("f") == data);
  EXPECT_TRUE(scratch.Read("second-name") == ReferenceReverse(data));
}

TEST(InPlaceNames, NamesAfterTheOutputAreRefusedBeforeAnythingIsOpened) {
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(3000, 42);
  scratch.Write("in.bin", data);
  const ToolResult result =
      RunTool({.arguments = {"in.bin", "out.bin", "third", "fourth"}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_EQ(result.console, kGreeting + kSyntax);
  EXPECT_TRUE(scratch.Read("in.bin") == data);
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"in.bin"}));
}

}  // namespace
}  // namespace torvexa::testing
