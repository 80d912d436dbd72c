// GFNI: one affine transform over GF(2) per vector reverses the bits of every byte in it, at the
// 128-, 256- and 512-bit widths.
#include "reversal/kernels/kernels.hpp"

#if TORVEXA_X86_64_KERNELS
#include <immintrin.h>
#endif

namespace torvexa::kernels {

#if TORVEXA_X86_64_KERNELS

namespace {

// Needs no lookup tables or nibble masks. The loads and stores are SSE2, part of every x86-64
// processor, so GFNI is the only feature to ask for.
[[gnu::target("gfni")]] std::size_t ReverseGfniSse(const std::uint8_t* source, std::uint8_t* destination,
                                                   std::size_t length) noexcept {
  // The instruction takes a separate matrix for each group of eight bytes, so the same one is
  // repeated in every 64-bit element.
  const __m128i matrix = _mm_set1_epi64x(static_cast<long long>(kBitReversalMatrix));
  std::size_t done = 0;
  for (; done + 16 <= length; done += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done));
    // Each result bit is the parity of the source byte masked with one matrix row. Every row here
    // has a single bit set, so it just copies one bit to its mirrored place: 0x03 becomes 0xC0.
    // The last argument is XORed into the result, and zero leaves it alone.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + done),
                     _mm_gf2p8affine_epi64_epi8(bytes, matrix, 0));
  }
  return done;
}

[[gnu::target("gfni,avx2")]] std::size_t ReverseGfniAvx2(const std::uint8_t* source,
                                                         std::uint8_t* destination,
                                                         std::size_t length) noexcept {
  const __m256i matrix = _mm256_set1_epi64x(static_cast<long long>(kBitReversalMatrix));
  std::size_t done = 0;
  // A block of 50 bytes gets one pass and returns 32; the other 18 go through the portable table.
  for (; done + 32 <= length; done += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + done));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + done),
                        _mm256_gf2p8affine_epi64_epi8(bytes, matrix, 0));
  }
  return done;
}

// The 512-bit form needs AVX-512F besides GFNI, and the attribute has to name every set whose
// intrinsics the body uses.
[[gnu::target("gfni,avx512f,avx512bw")]] std::size_t ReverseGfniAvx512(const std::uint8_t* source,
                                                                       std::uint8_t* destination,
                                                                       std::size_t length) noexcept {
  const __m512i matrix = _mm512_set1_epi64(static_cast<long long>(kBitReversalMatrix));
  std::size_t done = 0;
  // A block shorter than 64 bytes returns zero, and ReverseBlockWith then does all of it with the
  // table.
  for (; done + 64 <= length; done += 64) {
    _mm512_storeu_si512(destination + done,
                        _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(source + done), matrix, 0));
  }
  return done;
}

}  // namespace

// The feature bits must cover what each function's target attribute enables: CanRun and
// ChooseKernel look at nothing else about the processor, and a missing bit would let an
// unsupported instruction run.
extern const BlockKernel kGfniSseKernel{"gfni-sse", kCpuGfni, ReverseGfniSse};
extern const BlockKernel kGfniAvx2Kernel{"gfni-avx2", kCpuGfni | kCpuAvx2, ReverseGfniAvx2};
extern const BlockKernel kGfniAvx512Kernel{"gfni-avx512", kCpuGfni | kCpuAvx512Bw, ReverseGfniAvx512};

#else

// Names and features match the built descriptors; only the null function differs.
extern const BlockKernel kGfniSseKernel{"gfni-sse", kCpuGfni, kNotBuilt};
extern const BlockKernel kGfniAvx2Kernel{"gfni-avx2", kCpuGfni | kCpuAvx2, kNotBuilt};
extern const BlockKernel kGfniAvx512Kernel{"gfni-avx512", kCpuGfni | kCpuAvx512Bw, kNotBuilt};

#endif

}  // namespace torvexa::kernels
