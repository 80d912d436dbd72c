/*
 * Pins down the names the program gives to files of its own. Fixed noise goes through OwnFileName
 * so that whole names can be compared, then names drawn from the system's randomness are checked
 * for shape and repeats. The last test drives WithFreshName with scripted error codes, so no file
 * is created. FreshName hides the platform's string type, which lets the same expectations run on
 * Windows and POSIX.
 */
#include "platform/own_file_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/windows/output_location.hpp"
#else
#include "platform/posix/output_location.hpp"
#endif

namespace torvexa {
namespace {

// The ranges are spelled out because std::isalnum follows the locale and is undefined for a
// negative char.
bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A fresh name as the program makes one for a file of its own, from the system's randomness.
std::string FreshName(const std::string& stem, OwnFileRole role, bool beside) {
#if defined(_WIN32)
  // Widening char by char is right for ASCII stems only, so callers must pass one, as "out.bin"
  // is.
  const std::wstring name = windows::RandomName(std::wstring(stem.begin(), stem.end()), role, beside);
  std::string narrow;
  for (const wchar_t c : name) narrow.push_back(static_cast<char>(c));  // ASCII only here
  return narrow;
#else
  return posix::RandomName(stem, role, beside);
#endif
}

// Letters 'a' to 'h': noise values 0 to 7.
constexpr NameNoise kCounting{0, 1, 2, 3, 4, 5, 6, 7};

TEST(OwnFileName, OneSchemeForEveryRoleAndPlace) {
  struct Case {
    OwnFileRole role;
    bool beside;
    const char* name;
  };
  const Case kCases[] = {
      {OwnFileRole::kTemporary, true, ".out.bin.torvexa-abcdefgh"},
      {OwnFileRole::kBackup, true, ".out.bin.torvexa-backup-abcdefgh"},
      {OwnFileRole::kBackup, false, "out.bin.torvexa-backup-abcdefgh"},
      {OwnFileRole::kSpool, false, "out.bin.torvexa-spool-abcdefgh"},
  };
  for (const Case& c : kCases) EXPECT_EQ(OwnFileName("out.bin", c.role, c.beside, kCounting), c.name);
}

TEST(OwnFileName, EveryNoiseByteGivesALetterOrDigitAndEveryOneIsUsed) {
  std::set<char> used;
  // The counter must be wider than a byte: an unsigned char would wrap from 255 to 0 and never end
  // the loop.
  for (unsigned value = 0; value < 256; ++value) {
    NameNoise noise{};
    noise.fill(static_cast<unsigned char>(value));
    const std::string name = OwnFileName("x", OwnFileRole::kTemporary, true, noise);
    // Fatal on a mismatch, since the substr below subtracts from this length: for "x" it is 11 + 8
    // = 19.
    ASSERT_EQ(name.size(), std::string(".x.torvexa-").size() + noise.size()) << value;
    const std::string letters = name.substr(name.size() - noise.size());
    EXPECT_TRUE(std::all_of(letters.begin(), letters.end(), IsLetterOrDigit)) << name;
    EXPECT_EQ(letters, std::string(noise.size(), letters[0])) << "one byte value, one letter: " << name;
    used.insert(letters[0]);
  }
  EXPECT_EQ(used.size(), 26U + 26U + 10U) << "a name has every letter and digit to choose from";
}

TEST(FreshName, HasTheDocumentedShapeAndDiffersFromCallToCall) {
  struct Case {
    OwnFileRole role;
    bool beside;
    const char* before;  // what comes before the random letters
  };
  const Case kCases[] = {
      {OwnFileRole::kTemporary, true, ".out.bin.torvexa-"},
      {OwnFileRole::kBackup, true, ".out.bin.torvexa-backup-"},
      {OwnFileRole::kBackup, false, "out.bin.torvexa-backup-"},
      {OwnFileRole::kSpool, false, "out.bin.torvexa-spool-"},
  };
  // With evenly drawn letters there are 62^8, about 2.2e14, names, so a repeat among 200 points to
  // poor randomness rather than bad luck.
  constexpr std::size_t kNames = 200;
  constexpr std::size_t kRandomLetters = 8;
  for (const Case& c : kCases) {
    const std::string before = c.before;
    std::set<std::string> names;
    for (std::size_t made = 0; made < kNames; ++made) {
      const std::string name = FreshName("out.bin", c.role, c.beside);
      // The length has to hold first, because the iterator arithmetic below would run past the end
      // of a shorter name.
      ASSERT_EQ(name.size(), before.size() + kRandomLetters) << name;
      ASSERT_EQ(name.substr(0, before.size()), before) << name;
      ASSERT_TRUE(
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(before.size()), name.end(), IsLetterOrDigit))
          << name;
      names.insert(name);
    }
    EXPECT_EQ(names.size(), kNames) << "a name came twice among " << kNames << " for " << before;
  }
}

TEST(OwnFileName, ALongNameIsCutWithinTheNameLimitAndNeverInsideACharacter) {
  // 199 ASCII bytes, then a two-byte character across the 200-byte cut.
  const std::string stem = std::string(199, 'n') + "\xC3\xA9" + std::string(100, 'm');
  // A cut at 200 bytes would keep \xC3 without its \xA9, so the whole character goes and 199 bytes
  // stay. The name is then 1 + 199 + 16 + 8 = 224 bytes.
  const std::string name = OwnFileName(stem, OwnFileRole::kBackup, true, kCounting);
  EXPECT_EQ(name, "." + std::string(199, 'n') + ".torvexa-backup-abcdefgh");
  EXPECT_LE(name.size(), 255U);
  // Here byte 200 ends a character, so the full 200 bytes must survive and only "tail" is dropped.
  const std::string whole = std::string(200, 'w') + "tail";
  EXPECT_EQ(OwnFileName(whole, OwnFileRole::kTemporary, true, kCounting),
            "." + std::string(200, 'w') + ".torvexa-abcdefgh");
}

TEST(WithFreshName, TriesNewNamesOnlyWhileTheNameIsTaken) {
  struct Case {
    std::vector<int> answers;  // what each attempt answers, the last repeated
    int expected;
    int attempts;
  };
  // Only EEXIST leads to another attempt: success or EACCES ends the loop at once, and a name that
  // stays taken gives EEXIST back after kFreshNameAttempts.
  const Case kCases[] = {
      {{0}, 0, 1},
      {{EEXIST, EEXIST, 0}, 0, 3},
      {{EEXIST, EACCES}, EACCES, 2},
      {{EEXIST}, EEXIST, kFreshNameAttempts},
  };
  for (const Case& c : kCases) {
    int made = 0;
    std::vector<std::string> tried;
    const int answer = WithFreshName([&] { return "name" + std::to_string(++made); },
                                     [&](std::string name) {
                                       tried.push_back(std::move(name));
                                       // The push above makes the size at least 1, so the index
                                       // cannot go below 0. With {EEXIST}, the fifth attempt reads
                                       // min(5, 1) - 1 = 0, the last answer again.
                                       return c.answers[std::min(tried.size(), c.answers.size()) - 1];
                                     },
                                     EEXIST);
    EXPECT_EQ(answer, c.expected);
    // Fatal because back() below needs at least one attempt.
    ASSERT_EQ(static_cast<int>(tried.size()), c.attempts);
    EXPECT_EQ(tried.back(), "name" + std::to_string(c.attempts)) << "every attempt has a name of its own";
  }
}

}  // namespace
}  // namespace torvexa
