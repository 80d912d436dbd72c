// The permissions a new output may have, from the file its content came from.
#include "platform/carried_attributes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace torvexa {
namespace {

constexpr std::uint32_t kSourceGroup = 1000;
constexpr std::uint32_t kOtherGroup = 2000;

struct ModeCase {
  const char* name;
  std::uint32_t source;
  bool pipe;
  std::uint32_t created;       // the bits the new file is made with
  std::uint32_t inOtherGroup;  // what a new file of another group keeps of them
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class NewFileModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NewFileModeTest, GivesNobodyButItsOwnerMoreThanTheSource) {
  const ModeCase& each = GetParam();
  const NewFileMode mode = NewFileModeFrom(each.source, kSourceGroup, each.pipe);
  EXPECT_EQ(mode.bits, each.created) << std::oct << mode.bits;
  EXPECT_EQ(NarrowedForGroup(mode, mode.bits, kSourceGroup), each.created);
  EXPECT_EQ(NarrowedForGroup(mode, mode.bits, kOtherGroup), each.inOtherGroup) << std::oct;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NewFileModeTest,
    ::testing::Values(ModeCase{"OwnersSecret", 0100600, false, 0600, 0600},
                      ModeCase{"ReadableByItsGroup", 0100640, false, 0640, 0600},
                      ModeCase{"ReadableByAll", 0100644, false, 0644, 0644},
                      ModeCase{"WritableByItsGroup", 0100664, false, 0664, 0644},
                      ModeCase{"OpenToAll", 0100666, false, 0666, 0666},
                      ModeCase{"ExecutableBitsDropped", 0100755, false, 0644, 0644},
                      ModeCase{"SetIdsAndStickyDropped", 0107750, false, 0640, 0600},
                      // Its owner's own copy stays one a later run may replace.
                      ModeCase{"ReadOnly", 0100444, false, 0644, 0644},
                      ModeCase{"GroupReadOnly", 0100040, false, 0240, 0200},
                      ModeCase{"NoPermissionAtAll", 0100000, false, 0200, 0200},
                      ModeCase{"PermissionBitsAlone", 0640, false, 0640, 0600},
                      ModeCase{"Device", 0060660, false, 0660, 0600},
                      ModeCase{"Terminal", 0020620, false, 0620, 0600},
                      // An unnamed pipe is always 0600; a FIFO's bits say who may use it.
                      ModeCase{"Pipe", 0010600, true, 0666, 0666},
                      ModeCase{"Socket", 0140700, true, 0666, 0666}),
    [](const auto& each) { return std::string(each.param.name); });

TEST(NewFileModeNarrowing, ClearsOnlyGroupBitsEveryoneLacked) {
  const NewFileMode mode = NewFileModeFrom(0640, kSourceGroup, false);
  // What the umask or a default access control list left is kept, and never widened.
  EXPECT_EQ(NarrowedForGroup(mode, 0600, kOtherGroup), 0600U);
  EXPECT_EQ(NarrowedForGroup(mode, 0640, kOtherGroup), 0600U);
  EXPECT_EQ(NarrowedForGroup(mode, 0444, kOtherGroup), 0404U);
  const NewFileMode open = NewFileModeFrom(0664, kSourceGroup, false);
  EXPECT_EQ(NarrowedForGroup(open, 0664, kOtherGroup), 0644U);
  EXPECT_EQ(NarrowedForGroup(open, 0660, kOtherGroup), 0640U);
}

}  // namespace
}  // namespace torvexa
