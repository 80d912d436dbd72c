// What the block kernels share: the descriptor each kernel file defines, the list of them, and
// the constants they are built from. Which instruction sets a build can hold is decided here,
// from the compiler's target; every kernel file is always compiled and holds code only for its
// own processor architecture, so the build lists no instruction sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.hpp"
#include "reversal/reverse_bits.hpp"

// The kernel is chosen at run time from what the processor offers. A baseline unit built for a
// newer processor could let the compiler use those instructions anywhere, also on the paths that
// must run on every x86-64 processor; each kernel enables its instruction set per function.
#if defined(__AVX__)
#error "torvexa chooses its kernels at run time: build it for the baseline processor, no -mavx or -march"
#endif

// The shuffle kernels need the GNU target attribute.
#if defined(__x86_64__) && defined(__GNUC__)
#define TORVEXA_X86_64_KERNELS 1
#else
#define TORVEXA_X86_64_KERNELS 0
#endif

#if defined(__aarch64__)
#define TORVEXA_ARM64_KERNELS 1
#else
#define TORVEXA_ARM64_KERNELS 0
#endif

namespace torvexa {

// Reverses the bits of whole vectors of `source` into `destination` (which may be `source`) and
// returns how many bytes it did; the caller finishes the rest.
using BlockKernelFunction = std::size_t (*)(const std::uint8_t* source, std::uint8_t* destination,
                                            std::size_t length) noexcept;

// The function of a kernel for another processor architecture than this build's.
inline constexpr BlockKernelFunction kNotBuilt = nullptr;

struct BlockKernel {
  const char* name;                // as TORVEXA_KERNEL names it, lower case
  std::uint32_t requiredFeatures;  // CpuFeature bits
  BlockKernelFunction reverse;     // kNotBuilt when this build has no code for it
};

// One file in kernels/ each; block_reversal.cpp orders them.
namespace kernels {
extern const BlockKernel kSsse3Kernel;
extern const BlockKernel kAvx2Kernel;
extern const BlockKernel kAvx512BwKernel;
extern const BlockKernel kNeonKernel;
}  // namespace kernels

// The byte mapping split into two 16-entry lookups, one per nibble, for the shuffle kernels:
// reversed(b) = kLowNibbleReversed[b & 15] | kHighNibbleReversed[b >> 4].
constexpr std::array<std::uint8_t, 16> NibbleTable(unsigned shift) noexcept {
  std::array<std::uint8_t, 16> table{};
  for (std::size_t nibble = 0; nibble < table.size(); ++nibble)
    table[nibble] = kReversedBytes[nibble << shift];
  return table;
}

inline constexpr std::array<std::uint8_t, 16> kLowNibbleReversed = NibbleTable(0);
inline constexpr std::array<std::uint8_t, 16> kHighNibbleReversed = NibbleTable(4);

}  // namespace torvexa
