#include "reversal/output_mode.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "support/with_field.hpp"

namespace torvexa {
namespace {

using testing::With;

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

// The same file of another user's, which a new file could not keep.
constexpr OutputFacts kOthersFile = With(kOwnFile, &OutputFacts::ownership, Ownership::kWouldBeLost);
// The same file with an owner that cannot be read.
constexpr OutputFacts kFileOfUnknownOwner = With(kOwnFile, &OutputFacts::ownership, Ownership::kUnreadable);

class ChooseOutputModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChooseOutputModeTest, ChoosesTheSafeWay) {
  const OutputDecision decision = DecideOutput(GetParam().facts);
  EXPECT_EQ(decision.first, GetParam().first);
  const OutputMode instead = GetParam().overwriteMayServe ? OutputMode::kOverwrite : OutputMode::kRefuse;
  EXPECT_EQ(decision.InsteadOfReplace(Refusal::kNoRoomBeside), instead)
      << "no temporary file beside the output";
  EXPECT_EQ(decision.InsteadOfReplace(Refusal::kCannotReplace), instead) << "no rename over the output";
  EXPECT_EQ(decision.InsteadOfReplace(Refusal::kNameChanged), OutputMode::kRefuse) << "a changed name";
  EXPECT_EQ(decision.InsteadOfReplace(Refusal::kOutcomeUnknown), OutputMode::kRefuse)
      << "a rename that may have put the new content there already";
  EXPECT_EQ(decision.InsteadOfReplace(Refusal::kFailed), OutputMode::kRefuse) << "any other failure";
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
        // Another process holds the file open so that its replacement would fail at the very end
        // (on Windows: without sharing deletion): refused before any work, unless it is to be
        // written over, which needs no replacement.
        ModeCase{"FileHeldAgainstReplacement", With(kOwnFile, &OutputFacts::heldAgainstReplacement, true),
                 OutputMode::kRefuse, true},
        ModeCase{"HardLinkedFileHeldAgainstReplacement",
                 With(With(kOthersFile, &OutputFacts::hasOtherLinks, true),
                      &OutputFacts::heldAgainstReplacement, true),
                 OutputMode::kRefuse, false},
        ModeCase{"AnotherUsersFileHeldAgainstReplacement",
                 With(kOthersFile, &OutputFacts::heldAgainstReplacement, true), OutputMode::kOverwrite, true},
        ModeCase{"FileWithoutWritePermission", With(kOwnFile, &OutputFacts::mayBeWritten, false),
                 OutputMode::kRefuse, false},
        ModeCase{"Directory", {.kind = TargetKind::kDirectory}, OutputMode::kRefuse, false},
        ModeCase{"Device", {.kind = TargetKind::kSpecial}, OutputMode::kStraight, false},
        ModeCase{"PlantedFifo", {.kind = TargetKind::kSpecial, .planted = true}, OutputMode::kRefuse, false},
        ModeCase{"PlantedFile", With(kOwnFile, &OutputFacts::planted, true), OutputMode::kRefuse, false},
        ModeCase{"PlantedFileThatIsTheInputInPlace",
                 With(With(With(kOwnFile, &OutputFacts::planted, true), &OutputFacts::isInput, true),
                      &OutputFacts::namedAsInput, true),
                 OutputMode::kReplace, true},
        ModeCase{"InPlaceNameNowLeadingElsewhere", With(kOwnFile, &OutputFacts::namedAsInput, true),
                 OutputMode::kRefuse, true},
        ModeCase{"InPlaceNameNowLeadingNowhere",
                 {.kind = TargetKind::kNew, .namedAsInput = true},
                 OutputMode::kRefuse,
                 false},
        ModeCase{"InPlaceOwnFile",
                 With(With(kOwnFile, &OutputFacts::isInput, true), &OutputFacts::namedAsInput, true),
                 OutputMode::kReplace, true},
        ModeCase{"InPlaceHardLinkedFile",
                 With(With(With(kOwnFile, &OutputFacts::isInput, true), &OutputFacts::namedAsInput, true),
                      &OutputFacts::hasOtherLinks, true),
                 OutputMode::kReplace, false},
        ModeCase{"AnotherUsersFileInPlace",
                 With(With(kOthersFile, &OutputFacts::isInput, true), &OutputFacts::namedAsInput, true),
                 OutputMode::kOverwrite, true},
        ModeCase{
            "InheritedDescriptor", {.kind = TargetKind::kDescriptor}, OutputMode::kThroughDescriptor, false}),
    [](const auto& param) { return std::string(param.param.name); });

// How an Overwrite gets the new content over the old, and whether the run reads and writes the
// same file.
struct OverwriteCase {
  const char* name;
  OutputFacts facts;
  OverwriteWay way;
  bool rewritesInput;
};

void PrintTo(const OverwriteCase& c, std::ostream* out) { *out << c.name; }

class OverwriteWayTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteWayTest, BacksUpBeforeTheFirstChange) {
  const OutputDecision decision = DecideOutput(GetParam().facts);
  EXPECT_EQ(decision.overwriteWay, GetParam().way);
  EXPECT_EQ(decision.rewritesInput, GetParam().rewritesInput);
}

constexpr OutputFacts kOthersFileOfKnownLength = With(kOthersFile, &OutputFacts::inputLengthKnown, true);

INSTANTIATE_TEST_SUITE_P(
    Outputs, OverwriteWayTest,
    ::testing::Values(
        OverwriteCase{"KnownLengthIsBackedUpFirst", kOthersFileOfKnownLength, OverwriteWay::kBackUpFirst,
                      false},
        OverwriteCase{"UnknownLengthIsSpooledFirst", kOthersFile, OverwriteWay::kSpoolFirst, false},
        OverwriteCase{"InputInPlaceIsItsOwnBackup",
                      With(With(kOthersFileOfKnownLength, &OutputFacts::isInput, true),
                           &OutputFacts::namedAsInput, true),
                      OverwriteWay::kInPlace, true},
        // Another name of the input, say through a symbolic link: the same file all the same.
        OverwriteCase{"InputUnderAnotherName", With(kOthersFileOfKnownLength, &OutputFacts::isInput, true),
                      OverwriteWay::kInPlace, true},
        OverwriteCase{"InputOfUnknownLengthInPlace", With(kOthersFile, &OutputFacts::isInput, true),
                      OverwriteWay::kInPlace, true},
        OverwriteCase{"OwnFileThatIsTheInput", With(kOwnFile, &OutputFacts::isInput, true),
                      OverwriteWay::kInPlace, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A file replaced while held open stays on under a hidden name where the file system keeps it
// (FUSE): the existing output is let go first. A new output has nothing to let go.
struct LetGoCase {
  const char* name;
  OutputFacts facts;
  bool letGo;
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

class LetGoTest : public ::testing::TestWithParam<LetGoCase> {};

TEST_P(LetGoTest, LetsGoOnlyWhereTheFileSystemKeepsReplacedFiles) {
  EXPECT_EQ(DecideOutput(GetParam().facts).letGoBeforeReplacing, GetParam().letGo);
}

constexpr FileSystemFacts kKeepsReplacedFiles{.keepsReplacedFilesHeldOpen = true};

INSTANTIATE_TEST_SUITE_P(
    Outputs, LetGoTest,
    ::testing::Values(
        LetGoCase{"ExistingFileOnFuse", With(kOwnFile, &OutputFacts::fileSystem, kKeepsReplacedFiles), true},
        LetGoCase{"ExistingFileElsewhere", kOwnFile, false},
        LetGoCase{"NewFileOnFuse", {.kind = TargetKind::kNew, .fileSystem = kKeepsReplacedFiles}, false},
        LetGoCase{"DeviceOnFuse", {.kind = TargetKind::kSpecial, .fileSystem = kKeepsReplacedFiles}, false}),
    [](const auto& param) { return std::string(param.param.name); });

// A disk or card written as it is holds the data only once the system's cache is written back:
// it is synced before the run ends, by its name or through a descriptor. Nothing else written as
// it is keeps anything back; a refused output is never opened.
struct SyncCase {
  const char* name;
  OutputFacts facts;
  bool sync;
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

class SyncBeforeDoneTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncBeforeDoneTest, SyncsOnlyABlockDeviceWrittenAsItIs) {
  EXPECT_EQ(DecideOutput(GetParam().facts).syncBeforeDone, GetParam().sync);
}

constexpr OutputFacts kBlockDevice{.kind = TargetKind::kSpecial, .blockDevice = true};

INSTANTIATE_TEST_SUITE_P(
    Outputs, SyncBeforeDoneTest,
    ::testing::Values(SyncCase{"BlockDeviceByItsName", kBlockDevice, true},
                      SyncCase{"BlockDeviceThroughADescriptor",
                               With(kBlockDevice, &OutputFacts::kind, TargetKind::kDescriptor), true},
                      SyncCase{"BlockDeviceInPlace",
                               With(With(kBlockDevice, &OutputFacts::isInput, true),
                                    &OutputFacts::namedAsInput, true),
                               true},
                      SyncCase{"PlantedBlockDevice", With(kBlockDevice, &OutputFacts::planted, true), false},
                      SyncCase{"CharacterDeviceOrFifo", {.kind = TargetKind::kSpecial}, false},
                      SyncCase{"PipeOrFileThroughADescriptor", {.kind = TargetKind::kDescriptor}, false},
                      SyncCase{"OwnFile", kOwnFile, false}, SyncCase{"AnotherUsersFile", kOthersFile, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The mapped fill, with the facts that cost a system call (the processors, whether a fault can
// be caught) given by the row, or failing the test when asked where the rest decides already.
struct MappingCase {
  const char* name;
  std::optional<std::uint64_t> length;
  bool unnamed;                      // into an unwritten unnamed file
  bool inMemory;                     // tmpfs
  unsigned cores;                    // 0: must not be asked
  std::optional<bool> faultsCaught;  // nothing: must not be asked
  unsigned threads;
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

const MappingCase* gMappingRow = nullptr;

unsigned RowCores() noexcept {
  if (gMappingRow->cores == 0) ADD_FAILURE() << "the processors were asked";
  return gMappingRow->cores;
}

bool RowFaultsCaught() noexcept {
  if (!gMappingRow->faultsCaught) ADD_FAILURE() << "whether faults can be caught was asked";
  return gMappingRow->faultsCaught.value_or(true);
}

class ChooseMappingThreadsTest : public ::testing::TestWithParam<MappingCase> {
 protected:
  void TearDown() override { gMappingRow = nullptr; }
};

TEST_P(ChooseMappingThreadsTest, MapsOnlyWhereItWasMeasuredFaster) {
  const MappingCase& c = GetParam();
  gMappingRow = &c;
  const MappingFacts facts{.inputLength = c.length,
                           .intoUnwrittenUnnamedFile = c.unnamed,
                           .fileSystem = {.inMemory = c.inMemory},
                           .usableCores = RowCores,
                           .faultsCanBeCaught = RowFaultsCaught};
  EXPECT_EQ(ChooseMappingThreads(facts), c.threads);
  EXPECT_EQ(MappingThreads(facts), c.threads) << "the tool's rule is the one in use";
}

constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Inputs, ChooseMappingThreadsTest,
    ::testing::Values(MappingCase{"SmallestMappedInput", 16 * kMebibyte, true, true, 16, true, 8},
                      MappingCase{"JustTooSmall", 16 * kMebibyte - 1, true, true, 0, std::nullopt, 0},
                      MappingCase{"PipeOrDeviceInput", std::nullopt, true, true, 0, std::nullopt, 0},
                      MappingCase{"OutputWithANameOrWrittenTo", 512 * kMebibyte, false, true, 0, std::nullopt,
                                  0},
                      MappingCase{"FileSystemOfADisk", 512 * kMebibyte, true, false, 0, std::nullopt, 0},
                      MappingCase{"TwoCoresStream", 512 * kMebibyte, true, true, 2, std::nullopt, 0},
                      MappingCase{"ThreeCoresStream", 512 * kMebibyte, true, true, 3, std::nullopt, 0},
                      MappingCase{"FourCoresMapOnEach", 512 * kMebibyte, true, true, 4, true, 4},
                      MappingCase{"SixCoresMapOnSix", 512 * kMebibyte, true, true, 6, true, 6},
                      MappingCase{"ManyCoresStopAtEight", 512 * kMebibyte, true, true, 64, true, 8},
                      MappingCase{"FourGibibytesAndMore", 5120 * kMebibyte, true, true, 16, true, 8},
                      MappingCase{"FaultsThatCannotBeCaught", 512 * kMebibyte, true, true, 16, false, 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa
