// Outputs named by a descriptor, in every spelling that leads to one of the tool's own
// descriptor entries, at a low and a high limit of open files: a descriptor the tool was started
// with is written through as the shell would (appended to, or at its position), one open only
// for reading or not open at all is refused, and nothing else is ever written through the name:
// neither the log behind it nor the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

enum class Opened { kAppending, kAtAnOffset, kReadOnly, kClosed };

struct DescriptorCase {
  std::string label;
  std::string spelling;  // "N" stands for the descriptor's number, "PID" for the tool's process
  int number;            // -1: a high one near the limit
  rlim_t limit;
  Opened opened;
};

void PrintTo(const DescriptorCase& each, std::ostream* out) { *out << each.label; }

const char* OpenedLabel(Opened opened) {
  switch (opened) {
    case Opened::kAppending:
      return "Appending";
    case Opened::kAtAnOffset:
      return "AtAnOffset";
    case Opened::kReadOnly:
      return "ReadOnly";
    case Opened::kClosed:
      return "Closed";
  }
  return "";
}

std::vector<DescriptorCase> AllCases() {
  struct Spelling {
    const char* label;
    const char* text;
    int number;
  };
  const std::vector<Spelling> spellings = {
      {"DevFd", "/dev/fd/N", -1},
      {"ProcSelf", "/proc/self/fd/N", -1},
      {"ProcThreadSelf", "/proc/thread-self/fd/N", -1},
      {"ProcOwnPid", "/proc/PID/fd/N", -1},
      {"DoubledSlashes", "/dev//fd//N", -1},
      {"DotComponents", "/proc/./self/./fd/./N", -1},
      {"OwnLink", "own-link", -1},  // the user's link to /dev/fd/N
      {"DevStdin", "/dev/stdin", 0},
      {"DevStdout", "/dev/stdout", 1},
      {"DevDoubledStdout", "/dev//stdout", 1},
      {"DevStderr", "/dev/stderr", 2},
  };
  std::vector<DescriptorCase> cases;
  for (const Spelling& spelling : spellings) {
    for (const rlim_t limit : {rlim_t{512}, rlim_t{4096}}) {
      for (const Opened opened :
           {Opened::kAppending, Opened::kAtAnOffset, Opened::kReadOnly, Opened::kClosed}) {
        // Without standard output the console cannot even greet.
        if (spelling.number == 1 && opened == Opened::kClosed) continue;
        cases.push_back(
            {std::string(spelling.label) + "_" + OpenedLabel(opened) + "_" + std::to_string(limit),
             spelling.text, spelling.number, limit, opened});
      }
    }
  }
  return cases;
}

std::string Spelt(std::string text, int number, pid_t pid) {
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"PID", std::to_string(pid)},
        std::pair<std::string, std::string>{"N", std::to_string(number)}}) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
      text.replace(at, placeholder.size(), value);
  }
  return text;
}

class DescriptorNames : public ::testing::TestWithParam<DescriptorCase> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << "descriptors by name are a Unix matter";
    scratch_.Write("in.bin", data_);
  }

  // Runs the tool with the output spelt by the case, the log at `number` opened as the case
  // says; the own-pid spelling is made by a shell that then becomes the tool.
  ToolResult Run(int number, int log, std::string& output) const {
    const DescriptorCase& param = GetParam();
    ToolOptions options{.workingDirectory = scratch_.Path(), .openFileLimit = param.limit};
    if (param.spelling == "own-link") {
      EXPECT_EQ(symlink(("/dev/fd/" + std::to_string(number)).c_str(), (scratch_ / "own-link").c_str()), 0);
    }
    if (number == 1) {
      options.standardOutput =
          param.opened == Opened::kClosed ? StandardOutput::kClosed : StandardOutput::kGiven;
      options.givenOutput = log;
      options.separateErrors = true;
    } else if (param.opened == Opened::kClosed) {
      options.closedDescriptors = {number};
    } else {
      options.descriptors = {{number, log}};
    }
    if (param.spelling.find("PID") != std::string::npos) {
      options.command = {"/bin/sh", "-c", "exec \"$0\" in.bin \"$(printf \"$1\" $$)\"", ToolBinary()};
      std::string format = param.spelling;
      format.replace(format.find("PID"), 3, "%d");
      options.arguments = {Spelt(format, number, 0)};
    } else {
      options.arguments = {"in.bin", Spelt(param.spelling, number, 0)};
    }
    ToolProcess tool(options);
    output = Spelt(param.spelling, number, tool.Pid());
    return tool.Wait();
  }

  // What the console shows of a run that wrote its output through the log.
  static std::string ConsoleOf(const ToolResult& result, int number) {
    return number == 1 ? result.errors : result.console;
  }

  ScratchDirectory scratch_;
  const std::string data_ = SampleBytes(300000, 21);
};

TEST_P(DescriptorNames, WrittenThroughAsTheShellWouldOrRefused) {
  const DescriptorCase& param = GetParam();
  const int number = param.number >= 0 ? param.number : static_cast<int>(param.limit) - 12;
  const std::string before = param.opened == Opened::kAtAnOffset ? "0123456789" : "earlier lines\n";
  scratch_.Write("log", before);
  const ino_t inode = scratch_.Status("log").st_ino;
  const int flags = param.opened == Opened::kAppending    ? O_WRONLY | O_APPEND
                    : param.opened == Opened::kAtAnOffset ? O_RDWR
                                                          : O_RDONLY;
  const int log = open((scratch_ / "log").c_str(), flags | O_CLOEXEC);
  ASSERT_GE(log, 0);
  if (param.opened == Opened::kAtAnOffset) {
    ASSERT_EQ(lseek(log, 4, SEEK_SET), 4);
  }

  std::string output;
  const ToolResult result = Run(number, log, output);
  close(log);

  switch (param.opened) {
    case Opened::kAppending:
      EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
      EXPECT_EQ(ConsoleOf(result, number), kGreeting);
      EXPECT_TRUE(scratch_.Read("log") == before + ReferenceReverse(data_)) << "the log was not appended to";
      break;
    case Opened::kAtAnOffset:
      EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
      EXPECT_EQ(ConsoleOf(result, number), kGreeting);
      EXPECT_TRUE(scratch_.Read("log") == "0123" + ReferenceReverse(data_)) << "not written at the offset";
      break;
    case Opened::kReadOnly:
    case Opened::kClosed:
      if (number == 1) {
        // Standard output itself is the read-only log: not even the greeting can be written.
        EXPECT_EQ(result.exitStatus, 1);
      } else {
        ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file " + output + ".");
      }
      EXPECT_EQ(scratch_.Read("log"), before);
      break;
  }
  EXPECT_EQ(scratch_.Status("log").st_ino, inode);
  EXPECT_TRUE(scratch_.Read("in.bin") == data_) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(Spellings, DescriptorNames, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<DescriptorCase>& each) {
                           return each.param.label;
                         });

// The numbers the tool itself takes first (its own handles, then the input) are never the
// caller's when the caller did not open them: the input is not rewritten in place through them.
TEST(DescriptorNames, NumbersNotOpenAtStartNeverLeadToTheToolsOwnFiles) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "descriptors by name are a Unix matter";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(5000, 22);
  scratch.Write("a.bin", data);
  // Whatever the test runner leaves open is closed in the tool, so that these numbers are free.
  const std::vector<int> free = {3, 4, 5, 6, 7, 8, 9};
  for (const int number : free) {
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/")}) {
      const std::string output = prefix + std::to_string(number);
      ExpectReport(RunTool({.arguments = {"a.bin", output},
                            .workingDirectory = scratch.Path(),
                            .closedDescriptors = free}),
                   kGreeting, "EFCreateError", "Cannot create file " + output + ".");
    }
  }
  for (const auto& [output, closed] : {std::pair<std::string, int>{"/dev/stdin", 0}, {"/dev/stderr", 2}}) {
    ExpectReport(RunTool({.arguments = {"a.bin", output},
                          .workingDirectory = scratch.Path(),
                          .closedDescriptors = {closed}}),
                 kGreeting, "EFCreateError", "Cannot create file " + output + ".");
  }
  EXPECT_TRUE(scratch.Read("a.bin") == data) << "the input was rewritten through a descriptor name";
}

// An input named by a descriptor the tool was started with is read through it; one not open at
// start is refused like any input that cannot be opened.
TEST(DescriptorNames, InputByDescriptorNameIsReadOnlyWhenInherited) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "descriptors by name are a Unix matter";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(70000, 23);
  scratch.Write("source", data);
  const int source = open((scratch / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  for (const char* name : {"/dev/fd/600", "/proc/self/fd/600", "/proc/thread-self/fd/600"}) {
    const ToolResult result = RunTool({.arguments = {name, "out.bin"},
                                       .workingDirectory = scratch.Path(),
                                       .descriptors = {{600, source}},
                                       .openFileLimit = 1024});
    EXPECT_EQ(result.exitStatus, 0) << name << ": " << result.console;
    EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(data)) << name;
    ASSERT_EQ(unlink((scratch / "out.bin").c_str()), 0);
  }
  close(source);
  // The first numbers free at start are the tool's own: a name for one of them leads to nothing
  // the caller opened, and is either no file at all or refused.
  for (const char* name : {"/dev/fd/3", "/dev/fd/4", "/dev/fd/5", "/proc/self/fd/3"}) {
    const ToolResult result = RunTool(
        {.arguments = {name, "out.bin"}, .workingDirectory = scratch.Path(), .closedDescriptors = {3, 4, 5}});
    if (result.console == kGreeting + kUsage) {
      EXPECT_EQ(result.exitStatus, 1);
    } else {
      ExpectReport(result, kGreeting, "EFOpenError", std::string("Cannot open file ") + name + ".");
    }
    EXPECT_FALSE(scratch.Read("out.bin")) << name;
  }
}

// Another process's descriptor is that process's, not the tool's: never written through, though
// the link's text names a file the tool could write.
TEST(DescriptorNames, AnotherProcesssDescriptorIsNeverAnOutput) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "descriptors by name are a Unix matter";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(4000, 24));
  scratch.Write("held.log", "held by another process\n");
  const int held = open((scratch / "held.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // This test's own process holds it: to the tool, another process.
  const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
  ExpectReport(RunTool({.arguments = {"in.bin", name}, .workingDirectory = scratch.Path()}), kGreeting,
               "EFCreateError", "Cannot create file " + name + ".");
  close(held);
  EXPECT_EQ(scratch.Read("held.log"), "held by another process\n");
  EXPECT_EQ(scratch.Entries(), (std::set<std::string>{"in.bin", "held.log"}));
}

}  // namespace
}  // namespace torvexa::testing
