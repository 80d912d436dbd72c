#include "reversal/block_reversal.hpp"

#include "reversal/reverse_bits.hpp"

namespace torvexa {

void ReverseBlock(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) noexcept {
  for (std::size_t index = 0; index < length; ++index) {
    destination[index] = kReversedBytes[source[index]];
  }
}

}  // namespace torvexa
