#include "platform/own_file_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/with_field.hpp"

namespace torvexa {
namespace {

using testing::With;

struct RuleCase {
  const char* name;
  TemporaryDirectoryFacts facts;
  bool trusted;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

// The caller's own private directory, named by an absolute path.
constexpr TemporaryDirectoryFacts kOwnPrivate{.absolute = true, .opened = true, .ownedByCallerOrRoot = true};

class TemporaryDirectoryRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TemporaryDirectoryRule, TrustsOnlyWhereNobodyElseCanRemoveTheFiles) {
  EXPECT_EQ(TrustsTemporaryDirectory(GetParam().facts), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, TemporaryDirectoryRule,
    ::testing::Values(
        RuleCase{"OwnPrivateDirectory", kOwnPrivate, true},
        RuleCase{"NeverForTheSuperuser", With(kOwnPrivate, &TemporaryDirectoryFacts::callerIsSuperuser, true),
                 false},
        RuleCase{"RelativePath", With(kOwnPrivate, &TemporaryDirectoryFacts::absolute, false), false},
        RuleCase{"DirectoryThatDoesNotOpen", With(kOwnPrivate, &TemporaryDirectoryFacts::opened, false),
                 false},
        RuleCase{"AnotherUsersDirectory",
                 With(kOwnPrivate, &TemporaryDirectoryFacts::ownedByCallerOrRoot, false), false},
        RuleCase{"WritableByOthers", With(kOwnPrivate, &TemporaryDirectoryFacts::othersMayWrite, true),
                 false},
        RuleCase{"WritableByOthersButSticky",
                 With(With(kOwnPrivate, &TemporaryDirectoryFacts::othersMayWrite, true),
                      &TemporaryDirectoryFacts::sticky, true),
                 true},
        RuleCase{"AnotherUsersStickyDirectory",
                 With(With(With(kOwnPrivate, &TemporaryDirectoryFacts::othersMayWrite, true),
                           &TemporaryDirectoryFacts::sticky, true),
                      &TemporaryDirectoryFacts::ownedByCallerOrRoot, false),
                 false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa
