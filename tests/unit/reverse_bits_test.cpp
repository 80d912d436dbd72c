/*
 * Checks the bit reversal of a byte in two ways: each of the 256 values against a separate
 * reference function, and a few pairs given as constants, which do not depend on that reference.
 */
#include "reversal/reverse_bits.hpp"

#include <gtest/gtest.h>

#include "support/reference.hpp"

namespace torvexa {
namespace {

using testing::ReferenceReverse;

TEST(ReverseBits, MatchesBitByBitDefinitionForEveryByte) {
  // The counter is wider than a byte: a std::uint8_t would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    EXPECT_EQ(ReverseBits(byte), ReferenceReverse(byte)) << "byte " << value;
    EXPECT_EQ(kReversedBytes[value], ReferenceReverse(byte)) << "table entry " << value;
    EXPECT_EQ(ReverseBits(ReverseBits(byte)), byte) << "twice " << value;
  }
}

TEST(ReverseBits, KnownBytes) {
  struct Known {
    std::uint8_t in;
    std::uint8_t out;
  };
  // 0x12 is 00010010, which read backwards is 01001000, or 0x48.
  constexpr Known kKnown[] = {
      {0x01, 0x80}, {0x80, 0x01}, {0x0F, 0xF0}, {0x12, 0x48}, {0x1B, 0xD8}, {0x41, 0x82}, {0x55, 0xAA},
      {0xC4, 0x23}, {0x00, 0x00}, {0x3C, 0x3C}, {0x5A, 0x5A}, {0xA5, 0xA5}, {0xFF, 0xFF},
  };
  for (const Known& known : kKnown) {
    EXPECT_EQ(ReverseBits(known.in), known.out) << "byte " << int{known.in};
  }
}

}  // namespace
}  // namespace torvexa
