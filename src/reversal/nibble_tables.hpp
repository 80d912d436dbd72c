// The byte mapping split into two 16-entry lookups, one per nibble, for the shuffle kernels:
// reversed(b) = kLowNibbleReversed[b & 15] | kHighNibbleReversed[b >> 4].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "reversal/reverse_bits.hpp"

namespace torvexa {

// The reversed byte of every nibble value shifted left by `shift`.
constexpr std::array<std::uint8_t, 16> NibbleTable(unsigned shift) noexcept {
  std::array<std::uint8_t, 16> table{};
  for (std::size_t nibble = 0; nibble < table.size(); ++nibble)
    table[nibble] = kReversedBytes[nibble << shift];
  return table;
}

inline constexpr std::array<std::uint8_t, 16> kLowNibbleReversed = NibbleTable(0);
inline constexpr std::array<std::uint8_t, 16> kHighNibbleReversed = NibbleTable(4);

// The GF(2) affine matrix that sends bit i of each byte to bit 7 - i.
inline constexpr std::uint64_t kBitReversalMatrix = 0x8040201008040201ULL;

}  // namespace torvexa
