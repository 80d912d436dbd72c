// The byte mapping split into two 16-entry lookups, one per nibble, for the shuffle kernels:
// reversed(b) = kLowNibbleReversed[b & 15] | kHighNibbleReversed[b >> 4].
#pragma once

#include <array>
#include <cstdint>

#include "reversal/reverse_bits.hpp"

namespace torvexa {

inline constexpr std::array<std::uint8_t, 16> kLowNibbleReversed = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) table[nibble] = kReversedBytes[nibble];
  return table;
}();

inline constexpr std::array<std::uint8_t, 16> kHighNibbleReversed = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) table[nibble] = kReversedBytes[nibble << 4];
  return table;
}();

// The GF(2) affine matrix that sends bit i of each byte to bit 7 - i.
inline constexpr std::uint64_t kBitReversalMatrix = 0x8040201008040201ULL;

}  // namespace torvexa
