// An independent statement of the byte mapping, for checking the program against.
#pragma once

#include <cstdint>
#include <string>

namespace torvexa::testing {

// Bit i of the result is bit 7 - i of `value`, spelt out bit by bit.
constexpr std::uint8_t ReferenceReverse(std::uint8_t value) {
  unsigned result = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (((static_cast<unsigned>(value) >> bit) & 1U) != 0) result |= 1U << (7 - bit);
  }
  return static_cast<std::uint8_t>(result);
}

inline std::string ReferenceReverse(std::string bytes) {
  for (char& byte : bytes) {
    byte = static_cast<char>(ReferenceReverse(static_cast<std::uint8_t>(byte)));
  }
  return bytes;
}

}  // namespace torvexa::testing
