#include "reversal/output_mode.hpp"

#include <gtest/gtest.h>

namespace torvexa {
namespace {

// One row of the manual's SAFETY section: what an output is, the way it is written first, and
// the way that serves when Replace cannot: no temporary file beside the output, no rename over
// it. A changed name, or any other failure, is always refused.
struct ModeCase {
  const char* name;
  OutputFacts facts;
  OutputMode first;
  bool overwriteMayServe;  // Overwrite serves for want of room or a rename; else a refusal
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// An existing regular file of the caller's own, writable: the usual output.
constexpr OutputFacts kOwnFile{
    .kind = TargetKind::kRegular, .mayBeWritten = true, .ownership = Ownership::kCarriesOver};

template <typename Value>
constexpr OutputFacts With(OutputFacts facts, Value OutputFacts::*field, Value value) {
  facts.*field = value;
  return facts;
}

// The same file of another user's, which a new file could not keep.
constexpr OutputFacts kOthersFile = With(kOwnFile, &OutputFacts::ownership, Ownership::kWouldBeLost);
// The same file with an owner that cannot be read.
constexpr OutputFacts kFileOfUnknownOwner = With(kOwnFile, &OutputFacts::ownership, Ownership::kUnreadable);

class ChooseOutputModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChooseOutputModeTest, ChoosesTheSafeWay) {
  const OutputFacts& facts = GetParam().facts;
  EXPECT_EQ(ChooseOutputMode(facts), GetParam().first);
  EXPECT_EQ(ChooseOutputMode(facts, Refusal::kNone), GetParam().first);
  const OutputMode instead = GetParam().overwriteMayServe ? OutputMode::kOverwrite : OutputMode::kRefuse;
  EXPECT_EQ(ChooseOutputMode(facts, Refusal::kNoRoomBeside), instead)
      << "no temporary file beside the output";
  EXPECT_EQ(ChooseOutputMode(facts, Refusal::kCannotReplace), instead) << "no rename over the output";
  EXPECT_EQ(ChooseOutputMode(facts, Refusal::kNameChanged), OutputMode::kRefuse) << "a changed name";
  EXPECT_EQ(ChooseOutputMode(facts, Refusal::kFailed), OutputMode::kRefuse) << "any other failure";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ChooseOutputModeTest,
    ::testing::Values(
        ModeCase{"NewFile", {.kind = TargetKind::kNew}, OutputMode::kReplace, false},
        ModeCase{"OwnFile", kOwnFile, OutputMode::kReplace, true},
        ModeCase{"AnotherUsersWritableFile", kOthersFile, OutputMode::kOverwrite, true},
        ModeCase{"HardLinkedFileIsReplacedNeverWrittenOver",
                 With(kOthersFile, &OutputFacts::hasOtherLinks, true), OutputMode::kReplace, false},
        ModeCase{"FileWhoseOwnerCannotBeReadIsReplaced", kFileOfUnknownOwner, OutputMode::kReplace, true},
        ModeCase{"HardLinkedFileWhoseOwnerCannotBeRead",
                 With(kFileOfUnknownOwner, &OutputFacts::hasOtherLinks, true), OutputMode::kReplace, false},
        ModeCase{"FileWhoseOwnerCannotBeReadWithoutWritePermission",
                 With(kFileOfUnknownOwner, &OutputFacts::mayBeWritten, false), OutputMode::kRefuse, false},
        ModeCase{"PlantedFileWhoseOwnerCannotBeRead", With(kFileOfUnknownOwner, &OutputFacts::planted, true),
                 OutputMode::kRefuse, false},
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
        ModeCase{"InPlaceOwnFile",
                 With(With(kOwnFile, &OutputFacts::isInput, true), &OutputFacts::mustBeInput, true),
                 OutputMode::kReplace, true},
        ModeCase{"InPlaceHardLinkedFile",
                 With(With(With(kOwnFile, &OutputFacts::isInput, true), &OutputFacts::mustBeInput, true),
                      &OutputFacts::hasOtherLinks, true),
                 OutputMode::kReplace, false},
        ModeCase{"AnotherUsersFileInPlace",
                 With(With(kOthersFile, &OutputFacts::isInput, true), &OutputFacts::mustBeInput, true),
                 OutputMode::kOverwrite, true},
        ModeCase{
            "InheritedDescriptor", {.kind = TargetKind::kDescriptor}, OutputMode::kThroughDescriptor, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa
