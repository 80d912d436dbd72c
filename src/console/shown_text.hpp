// How a name the user gave is shown where a person reads it: a terminal, or a log later read on
// one. Every byte that is no part of a valid UTF-8 sequence, and every control character (U+0000
// to U+001F, U+007F and U+0080 to U+009F), shows as a "?", so that a name can neither move the
// cursor, retitle the window nor forge a line of its own, as `ls` shows such names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvexa {

// The bytes at `at` that show as one "?" or stand as they are, whichever comes first.
struct ShownStep {
  std::size_t length = 0;
  bool replaced = false;
};
[[nodiscard]] ShownStep ShownStepAt(std::string_view text, std::size_t at) noexcept;

// Hands `emit` the pieces of `text` as shown: runs of bytes that stand, and each "?".
template <class Emit>
void ShowSafely(std::string_view text, const Emit& emit) noexcept {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const ShownStep step = ShownStepAt(text, at);
    if (step.replaced) {
      emit(text.substr(start, at - start));
      emit(std::string_view("?"));
      start = at + step.length;
    }
    at += step.length;
  }
  emit(text.substr(start));
}

// `text` as shown.
[[nodiscard]] std::string ShownSafely(std::string_view text);

}  // namespace torvexa
