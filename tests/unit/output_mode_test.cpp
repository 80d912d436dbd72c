#include "reversal/output_mode.hpp"

#include <gtest/gtest.h>

namespace torvexa {
namespace {

struct ModeCase {
  const char* name;
  OutputFacts facts;
  OutputMode first;
  bool overwriteMayServe;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// An existing regular file of the caller's own, writable: the usual output.
constexpr OutputFacts kOwnFile{.kind = TargetKind::kRegular, .mayBeWritten = true, .keepsOwnership = true};

constexpr OutputFacts With(OutputFacts facts, bool OutputFacts::*field, bool value) {
  facts.*field = value;
  return facts;
}

class ChooseOutputModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChooseOutputModeTest, ChoosesTheSafeWay) {
  EXPECT_EQ(ChooseOutputMode(GetParam().facts), GetParam().first);
  EXPECT_EQ(OverwriteMayServe(GetParam().facts), GetParam().overwriteMayServe);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ChooseOutputModeTest,
    ::testing::Values(
        ModeCase{"NewFile", {.kind = TargetKind::kNew}, OutputMode::kReplace, false},
        ModeCase{"OwnFile", kOwnFile, OutputMode::kReplace, true},
        ModeCase{"AnotherUsersWritableFile", With(kOwnFile, &OutputFacts::keepsOwnership, false),
                 OutputMode::kOverwrite, true},
        ModeCase{"HardLinkedFileIsReplacedNeverWrittenOver",
                 With(With(kOwnFile, &OutputFacts::keepsOwnership, false), &OutputFacts::hasOtherLinks, true),
                 OutputMode::kReplace, false},
        ModeCase{"FileWithoutWritePermission", With(kOwnFile, &OutputFacts::mayBeWritten, false),
                 OutputMode::kRefuse, false},
        ModeCase{"Directory", {.kind = TargetKind::kDirectory}, OutputMode::kRefuse, false},
        ModeCase{"Device", {.kind = TargetKind::kSpecial}, OutputMode::kStraight, false},
        ModeCase{"PlantedFifo", {.kind = TargetKind::kSpecial, .planted = true}, OutputMode::kRefuse, false},
        ModeCase{"PlantedFile", With(kOwnFile, &OutputFacts::planted, true), OutputMode::kRefuse, false},
        ModeCase{"PlantedFileThatIsTheInputInPlace",
                 With(With(With(kOwnFile, &OutputFacts::planted, true), &OutputFacts::isInput, true),
                      &OutputFacts::mustBeInput, true),
                 OutputMode::kReplace, true},
        ModeCase{"InPlaceNameNowLeadingElsewhere", With(kOwnFile, &OutputFacts::mustBeInput, true),
                 OutputMode::kRefuse, true},
        ModeCase{"InPlaceNameNowLeadingNowhere",
                 {.kind = TargetKind::kNew, .mustBeInput = true},
                 OutputMode::kRefuse,
                 false},
        ModeCase{
            "InheritedDescriptor", {.kind = TargetKind::kDescriptor}, OutputMode::kThroughDescriptor, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa
