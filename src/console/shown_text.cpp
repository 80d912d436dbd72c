#include "console/shown_text.hpp"

#include <cstdint>

namespace torvexa {

namespace {

bool IsControl(std::uint32_t codePoint) noexcept {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

ShownStep ShownStepAt(std::string_view text, std::size_t at) noexcept {
  constexpr ShownStep kStray{.length = 1, .replaced = true};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {.length = 1, .replaced = IsControl(lead)};
  std::size_t length = 0;
  std::uint32_t codePoint = 0;
  std::uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
  } else {
    return kStray;
  }
  if (text.size() - at < length) return kStray;
  for (std::size_t index = 1; index < length; ++index) {
    const auto next = static_cast<unsigned char>(text[at + index]);
    if ((next & 0xC0) != 0x80) return kStray;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return kStray;
  return {.length = length, .replaced = IsControl(codePoint)};
}

std::string ShownSafely(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  ShowSafely(text, [&shown](std::string_view piece) { shown.append(piece); });
  return shown;
}

}  // namespace torvexa
