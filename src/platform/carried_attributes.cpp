/*
 * Two stateless filters, one masking mode bits, one matching attribute names.
 */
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

}  // namespace torvexa
