// The failed system call behind an error travels with it, on real files; an error the program's
// own rules raise carries none.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "platform/input_file.hpp"
#include "reversal/output_file.hpp"

namespace torvexa {
namespace {

// A fresh directory for one test, removed with all it holds when the object goes out of scope.
// Copying is deleted because two owners would both remove the same directory.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/torvexa-code-XXXXXX";
    // mkdtemp writes the name it chose over the six X characters, so the pattern is the real path
    // only after this call. A throw here leaves no object, and the destructor does not run.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Open to every user, for the cases run as another.
    std::filesystem::permissions(path_, std::filesystem::perms::all);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    // Gives the owner full access again, so that remove_all could also empty the directory. Most
    // tests make no such entry; the error code takes that failure, since a destructor must not
    // throw.
    std::filesystem::permissions(path_ + "/locked", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  // Joins text only: nothing is created, and a name such as "." stays in the path as written,
  // which one of the cases below relies on.
  [[nodiscard]] std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  [[nodiscard]] std::string File(std::string_view name, std::size_t length) const {
    const std::string path = *this / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << std::string(length, 'x');
    return path;
  }

 private:
  std::string path_;
};

// Runs `action`; what it raised, or nothing.
template <class Action>
std::optional<std::pair<std::string, int>> RaisedBy(Action action) {
  // Only the program's own Error is turned into a result. Other exceptions, such as the
  // std::runtime_error of a failed setup, pass through and cannot be mistaken for the expected
  // error.
  try {
    action();
  } catch (const Error& error) {
    return std::pair<std::string, int>(std::string(error.ClassName()), error.SystemCode());
  }
  return std::nullopt;
}

// Reverses `inputPath` into `outputPath` through the program's own input and output.
void Reverse(const std::string& inputPath, const std::string& outputPath) {
  // The input is opened first because opening the output needs it. Reading ends at the first read
  // of 0 bytes, and Commit comes last, so an error from any earlier step leaves the output
  // uncommitted.
  InputFile input = InputFile::Open(inputPath);
  std::optional<OutputFile> output = OutputFile::Open(outputPath, input, inputPath);
  if (!output) throw std::runtime_error("the input changed while waiting");
  std::array<std::uint8_t, 4096> buffer{};
  while (const std::size_t got = input.Read(buffer)) output->Write({buffer.data(), got});
  input.Close();
  output->Commit();
}

// One failure and the error it must raise. The work is split in two: `arrange` runs inside the
// test, once the scratch directory exists, and the action it returns holds its paths by value. A
// systemCode of 0 means that no system call stands behind the error.
struct CodeCase {
  const char* name;
  // Makes the files in `scratch` and returns what to run.
  std::function<std::function<void()>(const Scratch&)> arrange;
  const char* errorClass;
  int systemCode;
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class SystemCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SystemCode, TravelsWithTheError) {
  const Scratch scratch;
  // Arranging happens outside RaisedBy, so an Error raised while the files are made fails the test
  // instead of counting as the result.
  const std::function<void()> action = GetParam().arrange(scratch);
  const auto raised = RaisedBy(action);
  ASSERT_TRUE(raised.has_value()) << "nothing was raised";
  EXPECT_EQ(raised->first, GetParam().errorClass);
  EXPECT_EQ(raised->second, GetParam().systemCode) << "errno " << raised->second;
}

INSTANTIATE_TEST_SUITE_P(
    FailurePaths, SystemCode,
    ::testing::Values(CodeCase{"MissingInput",
                               [](const Scratch& s) {
                                 return [path = s / "absent"] { static_cast<void>(InputFile::Open(path)); };
                               },
                               "EFOpenError", ENOENT},
                      CodeCase{"InputBelowAFile",
                               [](const Scratch& s) {
                                 // The path goes through a regular file, so the lookup fails with
                                 // ENOTDIR; were "plain" absent, it would be ENOENT.
                                 return [path = s.File("plain", 4) + "/inside"] {
                                   static_cast<void>(InputFile::Open(path));
                                 };
                               },
                               "EFOpenError", ENOTDIR},
                      CodeCase{"PathEndingInADotIsTheProgramsOwnRefusal",
                               [](const Scratch& s) {
                                 return [path = s / "."] { static_cast<void>(InputFile::Open(path)); };
                               },
                               "EFOpenError", 0},
                      CodeCase{"DirectoryReadAsInput",
                               [](const Scratch& s) {
                                 std::filesystem::create_directory(s / "dir");
                                 // POSIX lets a directory be opened for reading and fails only the
                                 // read, with EISDIR, so the action has to do both.
                                 return [path = s / "dir"] {
                                   InputFile input = InputFile::Open(path);
                                   std::array<std::uint8_t, 16> buffer{};
                                   static_cast<void>(input.Read(buffer));
                                 };
                               },
                               "EReadError", EISDIR},
                      CodeCase{"InputCutShortWhileRead",
                               [](const Scratch& s) {
                                 return [path = s.File("shrinking", 64)] {
                                   InputFile input = InputFile::Open(path);
                                   // The file shrinks from 64 to 10 bytes after it was opened. No
                                   // system call fails when the data ends early, hence the code 0.
                                   // The loop reads on because the first read may still deliver
                                   // the 10 bytes that are left.
                                   std::filesystem::resize_file(path, 10);
                                   std::array<std::uint8_t, 64> buffer{};
                                   while (input.Read(buffer) != 0) {
                                   }
                                 };
                               },
                               "EReadError", 0},
                      CodeCase{"OutputOnAFullDevice",
                               [](const Scratch& s) {
                                 // On Linux each write to /dev/full fails with ENOSPC, so the
                                 // input must not be empty.
                                 return [path = s.File("in", 100)] { Reverse(path, "/dev/full"); };
                               },
                               "EWriteError", ENOSPC},
                      CodeCase{"OutputBelowAFile",
                               [](const Scratch& s) {
                                 // Only the existence of "plain" matters here, so the returned
                                 // path is dropped.
                                 static_cast<void>(s.File("plain", 4));
                                 return [in = s.File("in", 4), out = s / "plain/out"] { Reverse(in, out); };
                               },
                               "EFCreateError", ENOTDIR},
                      CodeCase{"DirectoryAsOutputIsTheProgramsOwnRefusal",
                               [](const Scratch& s) {
                                 std::filesystem::create_directory(s / "dir");
                                 return [in = s.File("in", 4), out = s / "dir"] { Reverse(in, out); };
                               },
                               "EFCreateError", 0}),
    [](const auto& param) { return std::string(param.param.name); });

// Code to exit with: 0 when `action` raised `errorClass` with `systemCode`, 1 otherwise.
template <class Action>
int ExitFor(Action action, std::string_view errorClass, int systemCode) {
  // Tells the parent process the result through the exit code, since a failed expectation in a
  // forked child would not reach it. The class and the code must both match.
  const auto raised = RaisedBy(action);
  return raised && raised->first == errorClass && raised->second == systemCode ? 0 : 1;
}

// Ends the process: 0 when a new output in a directory nobody may write is refused with EACCES.
[[noreturn]] void ReverseAsNobody(const std::string& in, const std::string& out) {
  // The group is changed first, because after setuid has given up root, setgid would no longer be
  // permitted. Exit code 2 keeps a failed setup apart from a wrong error, which gives 1.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  std::_Exit(ExitFor([&] { Reverse(in, out); }, "EFCreateError", EACCES));
}

// Ends the process: 0 when an output longer than the file-size limit fails with EFBIG.
[[noreturn]] void ReverseUnderASizeLimit(const std::string& in, const std::string& out) {
  // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored, the
  // write fails with EFBIG instead, and that can travel with the error.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  std::_Exit(ExitFor([&] { Reverse(in, out); }, "EWriteError", EFBIG));
}

TEST(SystemCodeAsAnotherUser, NewOutputInADirectoryThatCannotBeWritten) {
  const Scratch scratch;
  const std::string in = scratch.File("in", 4);
  std::filesystem::permissions(in, std::filesystem::perms::all);
  std::filesystem::create_directory(scratch / "locked");
  // Readable and searchable but not writable, for the owner and for others alike. The case thus
  // holds whether the tests run as an ordinary user, who owns the directory, or as root, where the
  // child becomes nobody.
  std::filesystem::permissions(scratch / "locked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::string out = scratch / "locked/out";
  // As root the directory's mode would not stop the write: the case runs as nobody then.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The fast style forks at this point, so the child sees the files made above. The change of user
  // stays in the child, and the parent can still clean up.
  EXPECT_EXIT(ReverseAsNobody(in, out), ::testing::ExitedWithCode(0), "");
}

TEST(SystemCodeOverTheFileSizeLimit, ReplacingAFileIsRefusedWithEfbig) {
  const Scratch scratch;
  // 8192 bytes are twice the limit of 4096 set in the child, so the output cannot be completed.
  // The limit holds for the child alone, and both files are made before it.
  const std::string in = scratch.File("in", 8192);
  const std::string out = scratch.File("out", 16);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(ReverseUnderASizeLimit(in, out), ::testing::ExitedWithCode(0), "");
  // The old content stands.
  EXPECT_EQ(std::filesystem::file_size(out), 16U);
}

}  // namespace
}  // namespace torvexa
