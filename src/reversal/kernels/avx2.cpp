// AVX2: each nibble looked up with a byte shuffle, 32 bytes at a time.
#include "reversal/kernels/kernels.hpp"

#if TORVEXA_X86_64_KERNELS
#include <immintrin.h>
#endif

namespace torvexa::kernels {

#if TORVEXA_X86_64_KERNELS

namespace {

// Joins the two table lookups for each byte. For 0x12, low nibble 2 gives 0x40 and high nibble 1
// gives 0x08, together 0x48.
[[gnu::target("avx2")]] inline __m256i Reverse(__m256i bytes, __m256i low, __m256i high) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The shuffle writes zero wherever an index has its top bit set, so bytes from 0x80 up would
  // lose their low half without this mask.
  const __m256i lowNibbles = _mm256_and_si256(bytes, nibble);
  // There is no shift for single bytes; the 16-bit one drags bits across from the neighbour, and
  // the mask removes them: 0xAB12 becomes 0x0AB1, then 0x0A01.
  const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return _mm256_or_si256(_mm256_shuffle_epi8(low, lowNibbles), _mm256_shuffle_epi8(high, highNibbles));
}

[[gnu::target("avx2")]] std::size_t ReverseAvx2(const std::uint8_t* source, std::uint8_t* destination,
                                                std::size_t length) noexcept {
  // The shuffle looks up within each 128-bit lane, so both lanes carry the table.
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleReversed.data())));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleReversed.data())));
  std::size_t done = 0;
  // Four independent vectors an iteration keep the shuffle ports busy.
  for (; done + 128 <= length; done += 128) {
    const auto* from = reinterpret_cast<const __m256i*>(source + done);
    auto* to = reinterpret_cast<__m256i*>(destination + done);
    // All four vectors are read before any is written, which suits a destination that is the
    // source. The unaligned forms accept blocks starting at any address.
    const __m256i a = _mm256_loadu_si256(from);
    const __m256i b = _mm256_loadu_si256(from + 1);
    const __m256i c = _mm256_loadu_si256(from + 2);
    const __m256i d = _mm256_loadu_si256(from + 3);
    _mm256_storeu_si256(to, Reverse(a, low, high));
    _mm256_storeu_si256(to + 1, Reverse(b, low, high));
    _mm256_storeu_si256(to + 2, Reverse(c, low, high));
    _mm256_storeu_si256(to + 3, Reverse(d, low, high));
  }
  // Takes up to three vectors the wide loop left. For 200 bytes the loops do 128 and 64, and the
  // 192 returned leaves 8 for ReverseBlockWith.
  for (; done + 32 <= length; done += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + done));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + done), Reverse(bytes, low, high));
  }
  return done;
}

}  // namespace

extern const BlockKernel kAvx2Kernel{"avx2", kCpuAvx2, ReverseAvx2};

#else

// The descriptor exists in every build because the priority list holds its address; the null
// function makes ListCompiledKernels leave it out.
extern const BlockKernel kAvx2Kernel{"avx2", kCpuAvx2, kNotBuilt};

#endif

}  // namespace torvexa::kernels
