/*
 * Pins the exact names given to the files made for an output, and the loop that tries another name
 * while the current one is taken. The noise that makes a name fresh is an argument, so fixed bytes
 * take the place of randomness and whole names can be compared. The retry test passes in its own
 * name maker and its own attempt, and so touches no files.
 */
#include "platform/own_file_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

namespace torvexa {
namespace {

// Letters 'a' to 'h': noise values 0 to 7.
constexpr NameNoise kCounting{0, 1, 2, 3, 4, 5, 6, 7};

TEST(OwnFileName, OneSchemeForEveryRoleAndPlace) {
  struct Case {
    OwnFileRole role;
    bool beside;
    const char* name;
  };
  // The two backup rows differ in `beside` alone: true puts a dot in front of the name, false
  // leaves it off.
  const Case kCases[] = {
      {OwnFileRole::kTemporary, true, ".out.bin.torvexa-abcdefgh"},
      {OwnFileRole::kBackup, true, ".out.bin.torvexa-backup-abcdefgh"},
      {OwnFileRole::kBackup, false, "out.bin.torvexa-backup-abcdefgh"},
      {OwnFileRole::kSpool, false, "out.bin.torvexa-spool-abcdefgh"},
  };
  for (const Case& c : kCases) EXPECT_EQ(OwnFileName("out.bin", c.role, c.beside, kCounting), c.name);
}

TEST(OwnFileName, NoiseGivesLettersAndDigitsOnly) {
  // Values count modulo 62 through a to z, A to Z, then 0 to 9: 61 gives 9, 62 wraps to a, and 255
  // leaves 7, which is h.
  const NameNoise kHigh{61, 62, 255, 26, 52, 35, 100, 200};
  const std::string name = OwnFileName("x", OwnFileRole::kTemporary, true, kHigh);
  const std::string letters = name.substr(name.size() - 8);
  for (const char letter : letters) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(letter))) << name;
  // Each byte picks one of the 62 letters and digits by its value.
  EXPECT_EQ(letters, "9ahA0JMo");
}

TEST(OwnFileName, ALongNameIsCutWithinTheNameLimitAndNeverInsideACharacter) {
  // 199 ASCII bytes, then a two-byte character across the 200-byte cut.
  const std::string stem = std::string(199, 'n') + "\xC3\xA9" + std::string(100, 'm');
  // Cutting at 200 would keep half of the two-byte character, so 199 bytes of the stem stay: 1 +
  // 199 + 16 + 8 = 224 bytes in all.
  const std::string name = OwnFileName(stem, OwnFileRole::kBackup, true, kCounting);
  EXPECT_EQ(name, "." + std::string(199, 'n') + ".torvexa-backup-abcdefgh");
  EXPECT_LE(name.size(), 255U);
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
                                       // starts at 0 and then stays on the last answer.
                                       return c.answers[std::min(tried.size(), c.answers.size()) - 1];
                                     },
                                     EEXIST);
    EXPECT_EQ(answer, c.expected);
    ASSERT_EQ(static_cast<int>(tried.size()), c.attempts);
    EXPECT_EQ(tried.back(), "name" + std::to_string(c.attempts)) << "every attempt has a name of its own";
  }
}

}  // namespace
}  // namespace torvexa
