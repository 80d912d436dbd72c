// SSSE3: each nibble looked up with a byte shuffle, 16 bytes at a time.
#include "reversal/kernels/kernels.hpp"

#if TORVEXA_X86_64_KERNELS
#include <immintrin.h>
#endif

namespace torvexa::kernels {

#if TORVEXA_X86_64_KERNELS

namespace {

// Works on both halves of a byte at once: 0xE1 looks up 1 for 0x80 and 14 for 0x07, and the OR
// gives 0x87. The halves never overlap, as each table fills only its own four bits.
[[gnu::target("ssse3")]] inline __m128i Reverse(__m128i bytes, __m128i low, __m128i high) noexcept {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // An index with its top bit set would yield zero, so the high nibble has to go before the
  // lookup.
  const __m128i lowNibbles = _mm_and_si128(bytes, nibble);
  // Shifting 16-bit units lets the upper byte's low nibble slip into the lower byte; the mask
  // clears it.
  const __m128i highNibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
  return _mm_or_si128(_mm_shuffle_epi8(low, lowNibbles), _mm_shuffle_epi8(high, highNibbles));
}

[[gnu::target("ssse3")]] std::size_t ReverseSsse3(const std::uint8_t* source, std::uint8_t* destination,
                                                  std::size_t length) noexcept {
  // One register holds a whole 16-entry table, so no copying across lanes is needed.
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleReversed.data()));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleReversed.data()));
  std::size_t done = 0;
  // Four independent vectors an iteration keep the shuffle ports busy.
  for (; done + 64 <= length; done += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(source + done);
    auto* to = reinterpret_cast<__m128i*>(destination + done);
    // Reading all four before writing keeps reversal in place correct.
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    _mm_storeu_si128(to, Reverse(a, low, high));
    _mm_storeu_si128(to + 1, Reverse(b, low, high));
    _mm_storeu_si128(to + 2, Reverse(c, low, high));
    _mm_storeu_si128(to + 3, Reverse(d, low, high));
  }
  // After the wide loop at most three whole vectors remain. For 90 bytes this adds one to the 64
  // done and returns 80.
  for (; done + 16 <= length; done += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + done), Reverse(bytes, low, high));
  }
  return done;
}

}  // namespace

extern const BlockKernel kSsse3Kernel{"ssse3", kCpuSsse3, ReverseSsse3};

#else

// Without a function this entry never reaches CompiledKernels, so FindKernel does not know its
// name either.
extern const BlockKernel kSsse3Kernel{"ssse3", kCpuSsse3, kNotBuilt};

#endif

}  // namespace torvexa::kernels
