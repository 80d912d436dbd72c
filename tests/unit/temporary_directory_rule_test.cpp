/*
 * Checks two decisions about directories: whether temporary files may go there, and whether a
 * backup may be kept there. Both rules judge a plain set of facts, so the cases need no real
 * directory, second user or superuser rights. The cases start from an acceptable directory,
 * kOwnPrivate or kVarTmp, and With changes single facts, so a failing case points to the fact that
 * was misjudged. Each table feeds one parameterized test, which compares the rule's answer with
 * the expected one.
 */
#include "platform/own_file_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/with_field.hpp"

namespace torvexa {
namespace {

using testing::With;

// One row of the trust table. The name also becomes the end of the test's name, so it must be
// unique within its table and hold only characters GoogleTest accepts there, hence no spaces or
// hyphens.
struct RuleCase {
  const char* name;
  TemporaryDirectoryFacts facts;
  bool trusted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

// The caller's own private directory, named by an absolute path.
constexpr TemporaryDirectoryFacts kOwnPrivate{.absolute = true, .opened = true, .ownedByCallerOrRoot = true};

// Empty, as it only ties the parameter type to the suite name that TEST_P and the instantiation
// below must share.
class TemporaryDirectoryRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TemporaryDirectoryRule, TrustsOnlyWhereNobodyElseCanRemoveTheFiles) {
  EXPECT_EQ(TrustsTemporaryDirectory(GetParam().facts), GetParam().trusted);
}

// Sticky makes up for othersMayWrite, because in such a directory other users cannot remove files
// they do not own. It does not make up for a foreign owner, since a sticky directory's owner may
// still remove entries: the last case differs from the accepted one before it in ownership alone.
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

// A backup that cannot stand beside its output is kept only where it outlives a power cut.
struct BackupPlaceCase {
  const char* name;
  TemporaryDirectoryFacts facts;
  // Part of the question and not just a label: for the superuser, KeepsBackups refuses
  // kNamedByVariable but accepts kSystemsLasting.
  BackupDirectory directory;
  bool keeps;
};

void PrintTo(const BackupPlaceCase& c, std::ostream* out) { *out << c.name; }

// /var/tmp as systems make it: root's, open to all, sticky.
constexpr TemporaryDirectoryFacts kVarTmp{
    .opened = true, .ownedByCallerOrRoot = true, .othersMayWrite = true, .sticky = true};

// A suite of its own, so both tables can use the prefix Directories and a case called
// OwnPrivateDirectory without a clash.
class BackupPlaceRule : public ::testing::TestWithParam<BackupPlaceCase> {};

TEST_P(BackupPlaceRule, KeepsBackupsOnlyWhereTheyOutliveAPowerCut) {
  EXPECT_EQ(KeepsBackups(GetParam().facts, GetParam().directory), GetParam().keeps);
}

// Being in memory rules out either kind of directory, since its contents go with the power. The
// kVarTmp cases keep othersMayWrite set, so VarTmpNotSticky shows that the sticky bit is what
// makes a directory open to others acceptable.
INSTANTIATE_TEST_SUITE_P(
    Directories, BackupPlaceRule,
    ::testing::Values(
        BackupPlaceCase{"OwnPrivateDirectory", kOwnPrivate, BackupDirectory::kNamedByVariable, true},
        BackupPlaceCase{"OwnPrivateDirectoryInMemory",
                        With(kOwnPrivate, &TemporaryDirectoryFacts::inMemory, true),
                        BackupDirectory::kNamedByVariable, false},
        BackupPlaceCase{"VariableNeverForTheSuperuser",
                        With(kOwnPrivate, &TemporaryDirectoryFacts::callerIsSuperuser, true),
                        BackupDirectory::kNamedByVariable, false},
        BackupPlaceCase{"VariableNamingAnotherUsersDirectory",
                        With(kOwnPrivate, &TemporaryDirectoryFacts::ownedByCallerOrRoot, false),
                        BackupDirectory::kNamedByVariable, false},
        BackupPlaceCase{"VarTmp", kVarTmp, BackupDirectory::kSystemsLasting, true},
        BackupPlaceCase{"VarTmpForTheSuperuser",
                        With(kVarTmp, &TemporaryDirectoryFacts::callerIsSuperuser, true),
                        BackupDirectory::kSystemsLasting, true},
        BackupPlaceCase{"VarTmpInMemory", With(kVarTmp, &TemporaryDirectoryFacts::inMemory, true),
                        BackupDirectory::kSystemsLasting, false},
        BackupPlaceCase{"VarTmpMissing", With(kVarTmp, &TemporaryDirectoryFacts::opened, false),
                        BackupDirectory::kSystemsLasting, false},
        BackupPlaceCase{"VarTmpNotSticky", With(kVarTmp, &TemporaryDirectoryFacts::sticky, false),
                        BackupDirectory::kSystemsLasting, false},
        BackupPlaceCase{"VarTmpOfAnotherUser",
                        With(kVarTmp, &TemporaryDirectoryFacts::ownedByCallerOrRoot, false),
                        BackupDirectory::kSystemsLasting, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa
