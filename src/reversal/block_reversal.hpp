// Reversal of the bits of every byte in a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvexa {

// Writes ReverseBits of source[i] to destination[i] for every i below `length`. The two may be
// the same block; otherwise they must not overlap.
void ReverseBlock(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) noexcept;

}  // namespace torvexa
