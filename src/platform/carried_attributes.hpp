// Which of an existing file's attributes pass to the new file that replaces it. The new content
// keeps the file's group, permissions and owner as far as the caller may give them, its access
// control list and its user attributes; never the set-user-ID and set-group-ID bits or file
// capabilities, which would grant the new content rights that were granted to the old.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvexa {

// The mode bits of a new file in place of one with `oldMode`: the read, write and execute bits
// and the sticky bit.
[[nodiscard]] std::uint32_t CarriedMode(std::uint32_t oldMode) noexcept;

// Whether the extended attribute `name` is copied onto the new file: user attributes and the
// access control list do; capabilities, security labels and every other attribute do not.
[[nodiscard]] bool AttributeCarriesOver(std::string_view name) noexcept;

}  // namespace torvexa
