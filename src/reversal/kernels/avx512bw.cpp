// AVX-512BW: each nibble looked up with a byte shuffle, 64 bytes at a time.
#include "reversal/kernels/kernels.hpp"

#if TORVEXA_X86_64_KERNELS
#include <immintrin.h>

#include <array>
#endif

namespace torvexa::kernels {

#if TORVEXA_X86_64_KERNELS

namespace {

// A nibble table repeated across the four 128-bit lanes, since the shuffle looks up within each.
constexpr std::array<std::uint8_t, 64> InEveryLane(const std::array<std::uint8_t, 16>& table) {
  std::array<std::uint8_t, 64> lanes{};
  // Entry 17 repeats entry 1, so a nibble finds the same value in whichever lane its byte lies.
  for (std::size_t index = 0; index < lanes.size(); ++index) lanes[index] = table[index % 16];
  return lanes;
}

// Both are worked out at compile time, so the kernel loads a full register directly and needs no
// broadcast.
constexpr std::array<std::uint8_t, 64> kLowLanes = InEveryLane(kLowNibbleReversed);
constexpr std::array<std::uint8_t, 64> kHighLanes = InEveryLane(kHighNibbleReversed);

// The target attribute matches the caller's, so the helper can be inlined there while the rest of
// the file stays at the baseline. For 0xB4, nibble 4 gives 0x20 and nibble 11 gives 0x0D, together
// 0x2D.
[[gnu::target("avx512f,avx512bw")]] inline __m512i Reverse(__m512i bytes, __m512i low,
                                                           __m512i high) noexcept {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  // Clears the top bit of each index, which would otherwise make the shuffle return zero for that
  // byte.
  const __m512i lowNibbles = _mm512_and_si512(bytes, nibble);
  // The shift works on 16-bit units, so the mask must also drop the four bits that arrive from the
  // byte above.
  const __m512i highNibbles = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble);
  return _mm512_or_si512(_mm512_shuffle_epi8(low, lowNibbles), _mm512_shuffle_epi8(high, highNibbles));
}

[[gnu::target("avx512f,avx512bw")]] std::size_t ReverseAvx512Bw(const std::uint8_t* source,
                                                                std::uint8_t* destination,
                                                                std::size_t length) noexcept {
  // A byte array promises no 64-byte alignment, hence the unaligned load.
  const __m512i low = _mm512_loadu_si512(kLowLanes.data());
  const __m512i high = _mm512_loadu_si512(kHighLanes.data());
  std::size_t done = 0;
  // Four independent vectors an iteration keep the shuffle ports busy.
  for (; done + 256 <= length; done += 256) {
    // The four loads precede the four stores, so reversing a block onto itself reads only bytes
    // not yet changed.
    const __m512i a = _mm512_loadu_si512(source + done);
    const __m512i b = _mm512_loadu_si512(source + done + 64);
    const __m512i c = _mm512_loadu_si512(source + done + 128);
    const __m512i d = _mm512_loadu_si512(source + done + 192);
    _mm512_storeu_si512(destination + done, Reverse(a, low, high));
    _mm512_storeu_si512(destination + done + 64, Reverse(b, low, high));
    _mm512_storeu_si512(destination + done + 128, Reverse(c, low, high));
    _mm512_storeu_si512(destination + done + 192, Reverse(d, low, high));
  }
  // For 300 bytes the loop above does 256 and this one nothing, since 320 would pass the end; the
  // remaining 44 bytes are the caller's.
  for (; done + 64 <= length; done += 64) {
    _mm512_storeu_si512(destination + done, Reverse(_mm512_loadu_si512(source + done), low, high));
  }
  return done;
}

}  // namespace

// AVX-512BW, which brings the byte shuffle, exists only on top of AVX-512F, so the descriptor
// names one feature for the two in the target attribute.
extern const BlockKernel kAvx512BwKernel{"avx512bw", kCpuAvx512Bw, ReverseAvx512Bw};

#else

// With no function, CanRun refuses this kernel whatever features the processor reports.
extern const BlockKernel kAvx512BwKernel{"avx512bw", kCpuAvx512Bw, kNotBuilt};

#endif

}  // namespace torvexa::kernels
