/*
 * Checks the texts that errors are reported with and what a raised error carries to its handler.
 * Codes and errno values go through tables of expected messages, and reports are compared byte for
 * byte. Two functions placed in a section of their own raise real errors, whose recorded address
 * must lie inside that section. The linker provides the bounds only for a section named like a C
 * identifier, so that name and the two extern symbols must change together.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "console/error_report.hpp"
#include "errors/errors.hpp"
#include "platform/standard_output.hpp"

// Set by the linker at the bounds of the section torvexa_raise_site.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char __start_torvexa_raise_site;
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char __stop_torvexa_raise_site;

namespace torvexa {
namespace {

TEST(InOutError, MessagesByCode) {
  const std::pair<int, const char*> kCodes[] = {
      {2, "File not found"},          {3, "Invalid filename"},          {4, "Too many open files"},
      {5, "File access denied"},      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {105, "I/O error 105"},           {32, "I/O error 32"},
  };
  for (const auto& [code, message] : kCodes) EXPECT_EQ(InOutErrorMessage(code), message) << code;
}

// An errno value must not be used directly as a message code: EIO is 5, and code 5 reads "File
// access denied", yet the failed write must be reported as "I/O error 5".
TEST(InOutError, SystemErrorsOfAFailedWrite) {
  const std::pair<int, const char*> kErrors[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Invalid filename"},
      {ENAMETOOLONG, "Invalid filename"},
      {ELOOP, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {ENOSPC, "Disk full"},
      {EDQUOT, "Disk full"},
      {EFBIG, "Disk full"},
      // Not in the table by meaning, so reported by number even where the number is in it.
      {EIO, "I/O error 5"},
      {EPIPE, "I/O error 32"},
      {EBADF, "I/O error 9"},
  };
  for (const auto& [error, message] : kErrors) {
    const EInOutError inOut = InOutErrorFromSystem(error);
    EXPECT_EQ(inOut.ClassName(), "EInOutError");
    EXPECT_EQ(inOut.Message(), message) << "errno " << error;
  }
}

TEST(ErrorReport, Format) {
  struct Case {
    const char* message;
    std::uint64_t offset;
    const char* report;
  };
  // The offset is padded to eight uppercase hex digits, so 0x1A2B prints as 00001A2B. A message
  // gets a closing period unless it has one or is empty, and the two lines end differently, in \n
  // and \r\n.
  const Case kCases[] = {
      {"Cannot open file in.bin", 0x1A2B,
       "Exception EFOpenError in module torvexa at 00001A2B.\nCannot open file in.bin.\r\n"},
      {"Cannot open file name.", 0xABCDEF01,
       "Exception EFOpenError in module torvexa at ABCDEF01.\nCannot open file name.\r\n"},
      {"", 0, "Exception EFOpenError in module torvexa at 00000000.\n\r\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatErrorReport("EFOpenError", "torvexa", c.offset, c.message), c.report);
  }
}

// Raise sites the test knows exactly: functions alone in a section of their own, whose bounds
// the linker provides; one raises through Raise(), one through the cannot-create helper.
[[gnu::noinline, gnu::section("torvexa_raise_site")]] void RaiseThroughTheTemplate(const char* path) {
  Raise<EFCreateError>(CannotCreateFileMessage(path));
}

// Inlining would move the raise into the test's own code, outside the section, and the address
// check would fail; noinline prevents that on both functions.
[[gnu::noinline, gnu::section("torvexa_raise_site")]] void RaiseThroughTheHelper(const char* path) {
  torvexa::RaiseCannotCreate(path, SystemCause(28));
}

TEST(ErrorReport, RaisedErrorsCarryTheirClassAndSite) {
  const auto start = reinterpret_cast<std::uintptr_t>(&__start_torvexa_raise_site);
  const auto stop = reinterpret_cast<std::uintptr_t>(&__stop_torvexa_raise_site);
  for (void (*raiseAt)(const char*) : {RaiseThroughTheTemplate, RaiseThroughTheHelper}) {
    try {
      raiseAt("x/y");
      ADD_FAILURE() << "nothing was raised";
    } catch (const Error& error) {
      EXPECT_EQ(error.ClassName(), "EFCreateError");
      EXPECT_EQ(error.Message(), "Cannot create file x/y");
      EXPECT_GE(error.RaiseAddress(), start) << "the raise site is not in the raising function";
      // The stop symbol is the first address after the section, so the upper comparison is strict.
      EXPECT_LT(error.RaiseAddress(), stop) << "the raise site is not in the raising function";
      // Only the helper is given a system cause, so only its error is checked for the 28.
      if (raiseAt == RaiseThroughTheHelper) {
        EXPECT_EQ(error.GetCause().systemError, 28);
      }
    }
  }
}

}  // namespace
}  // namespace torvexa
