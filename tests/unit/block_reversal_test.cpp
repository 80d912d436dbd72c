/*
 * Compares ReverseBlock with the reference reversal, once into a separate buffer and once in
 * place, on the same generated bytes.
 */
#include "reversal/block_reversal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/reference.hpp"

namespace torvexa {
namespace {

// A fixed seed makes a failing index reproducible. The top byte of the state is used because the
// low bits of such a generator repeat after short periods.
std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t state = 0x9E3779B9U;
  for (auto& byte : bytes) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

TEST(ReverseBlock, OutOfPlaceAndInPlaceOverAwkwardLengths) {
  // Lengths beside a power of two, such as 63 and 65, leave a tail after whole 16-byte steps.
  for (const std::size_t length : {0U, 1U, 3U, 7U, 15U, 17U, 31U, 33U, 63U, 65U, 255U, 1021U, 4099U}) {
    const std::vector<std::uint8_t> source = Pattern(length);
    // Guard bytes either side catch a kernel that strays past the block.
    std::vector<std::uint8_t> destination(length + 2, 0xEE);
    // The block starts at index 1; for length 0 the two guard bytes are neighbours and both must
    // survive.
    ReverseBlock(source.data(), destination.data() + 1, length);
    std::vector<std::uint8_t> inPlace = source;
    ReverseBlock(inPlace.data(), inPlace.data(), length);
    for (std::size_t index = 0; index < length; ++index) {
      const std::uint8_t expected = testing::ReferenceReverse(source[index]);
      ASSERT_EQ(destination[index + 1], expected) << "length " << length << " index " << index;
      ASSERT_EQ(inPlace[index], expected) << "length " << length << " index " << index;
    }
    EXPECT_EQ(destination.front(), 0xEE) << "length " << length;
    EXPECT_EQ(destination.back(), 0xEE) << "length " << length;
  }
}

}  // namespace
}  // namespace torvexa
