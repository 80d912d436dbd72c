// The mapping at the heart of the program: bit i of a reversed byte is bit 7 - i of the original.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace torvexa {

// The one definition of the mapping; every faster form is checked against it.
constexpr std::uint8_t ReverseBits(std::uint8_t in) noexcept {
  unsigned out = 0;
  unsigned rest = in;
  for (int step = 0; step < 7; ++step) {
    out |= rest & 1U;
    rest >>= 1U;
    out <<= 1U;
  }
  return static_cast<std::uint8_t>(out | (rest & 1U));
}

constexpr std::array<std::uint8_t, 256> ReversedByteTable() noexcept {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    table[value] = ReverseBits(static_cast<std::uint8_t>(value));
  }
  return table;
}

// ReverseBits of every byte value, built at compile time.
inline constexpr std::array<std::uint8_t, 256> kReversedBytes = ReversedByteTable();

}  // namespace torvexa
