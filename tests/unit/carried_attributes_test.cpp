/*
 * Pins down which parts of an old file's metadata may pass to its replacement: CarriedMode filters
 * the mode bits and AttributeCarriesOver decides on extended attributes by name. Both are checked
 * through tables of named cases, each expanded into a test of its own.
 */
#include "platform/carried_attributes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace torvexa {
namespace {

struct ModeCase {
  const char* name;
  std::uint32_t old;
  std::uint32_t carried;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class CarriedModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CarriedModeTest, KeepsPermissionsAndTheStickyBitNeverSetIds) {
  EXPECT_EQ(CarriedMode(GetParam().old), GetParam().carried);
}

// The expected values equal old & 01777. For example, 0106711 loses the file type 0100000 and both
// set-id bits 06000, leaving 0711, while 01777 keeps its sticky bit 01000. The names become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Modes, CarriedModeTest,
    ::testing::Values(ModeCase{"Usual", 0644, 0644}, ModeCase{"NoPermissionAtAll", 0, 0},
                      ModeCase{"Everything", 0777, 0777}, ModeCase{"SetUserId", 04755, 0755},
                      ModeCase{"SetGroupId", 02750, 0750}, ModeCase{"BothSetIds", 06777, 0777},
                      ModeCase{"Sticky", 01777, 01777}, ModeCase{"StickyAndSetIds", 07700, 01700},
                      ModeCase{"WithTheFileType", 0100640, 0640},
                      ModeCase{"SetIdsWithTheFileType", 0106711, 0711}),
    [](const auto& each) { return std::string(each.param.name); });

struct AttributeCase {
  const char* label;
  const char* name;
  bool carries;
};

void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.label; }

class AttributeCarriesOverTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeCarriesOverTest, UserAttributesAndTheAccessListOnly) {
  EXPECT_EQ(AttributeCarriesOver(GetParam().name), GetParam().carries) << GetParam().name;
}

// User attributes match by prefix including the dot, so "user.comment" carries but "users.comment"
// and "user" do not. The access list must match as a whole name: both the shorter
// "system.posix_acl" and the longer "system.posix_acl_access2" are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, AttributeCarriesOverTest,
    ::testing::Values(AttributeCase{"UserAttribute", "user.comment", true},
                      AttributeCase{"UserMimeType", "user.mime_type", true},
                      AttributeCase{"AccessControlList", "system.posix_acl_access", true},
                      AttributeCase{"DefaultAccessListOfDirectories", "system.posix_acl_default", false},
                      AttributeCase{"Capabilities", "security.capability", false},
                      AttributeCase{"SecurityLabel", "security.selinux", false},
                      AttributeCase{"TrustedAttribute", "trusted.overlay.opaque", false},
                      AttributeCase{"LookalikePrefix", "users.comment", false},
                      AttributeCase{"PrefixWithoutDot", "user", false},
                      AttributeCase{"AccessListWithSuffix", "system.posix_acl_access2", false},
                      AttributeCase{"AccessListPrefixOnly", "system.posix_acl", false},
                      AttributeCase{"Empty", "", false}),
    [](const auto& each) { return std::string(each.param.label); });

}  // namespace
}  // namespace torvexa
