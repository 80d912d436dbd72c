#include "platform/carried_attributes.hpp"

namespace torvexa {

std::uint32_t CarriedMode(std::uint32_t oldMode) noexcept {
  constexpr std::uint32_t kPermissionsAndSticky = 01777;
  // Mode 06755 comes out as 0755.
  return oldMode & kPermissionsAndSticky;
}

bool AttributeCarriesOver(std::string_view name) noexcept {
  return name.starts_with("user.") || name == "system.posix_acl_access";
}

namespace {

constexpr std::uint32_t kReadAndWrite = 0666;
constexpr std::uint32_t kOwnerWrite = 0200;
constexpr std::uint32_t kOthers = 07;
constexpr unsigned kGroupShift = 3;

}  // namespace

NewFileMode NewFileModeFrom(std::uint32_t sourceMode, std::uint32_t sourceGroup, bool sourceIsPipe) noexcept {
  if (sourceIsPipe) return {};
  return {.bits = (sourceMode & kReadAndWrite) | kOwnerWrite,
          .sourceGroup = sourceGroup,
          .sourceOthers = sourceMode & kOthers};
}

std::uint32_t NarrowedForGroup(const NewFileMode& mode, std::uint32_t current, std::uint32_t group) noexcept {
  if (!mode.sourceGroup || *mode.sourceGroup == group) return current;
  const std::uint32_t groupBits = kOthers << kGroupShift;
  return current & (~groupBits | (mode.sourceOthers << kGroupShift));
}

}  // namespace torvexa
