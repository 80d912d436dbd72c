// NEON: the byte bit-reverse instruction, 16 bytes at a time.
#include "reversal/kernels/kernels.hpp"

#if TORVEXA_ARM64_KERNELS
#include <arm_neon.h>
#endif

namespace torvexa::kernels {

#if TORVEXA_ARM64_KERNELS

namespace {

// Carries no target attribute, since NEON belongs to the AArch64 baseline.
std::size_t ReverseNeon(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) noexcept {
  std::size_t done = 0;
  for (; done + 64 <= length; done += 64) {
    // Fills four registers with consecutive bytes, without interleaving, so the matching store
    // keeps their order.
    const uint8x16x4_t bytes = vld1q_u8_x4(source + done);
    const uint8x16x4_t reversed{
        {vrbitq_u8(bytes.val[0]), vrbitq_u8(bytes.val[1]), vrbitq_u8(bytes.val[2]), vrbitq_u8(bytes.val[3])}};
    vst1q_u8_x4(destination + done, reversed);
  }
  // For 100 bytes the loops do 64 and 32, leaving 4 to the caller.
  for (; done + 16 <= length; done += 16) {
    vst1q_u8(destination + done, vrbitq_u8(vld1q_u8(source + done)));
  }
  return done;
}

}  // namespace

extern const BlockKernel kNeonKernel{"neon", kCpuNeon, ReverseNeon};

#else

// Keeps the address in the priority list valid on other processors.
extern const BlockKernel kNeonKernel{"neon", kCpuNeon, kNotBuilt};

#endif

}  // namespace torvexa::kernels
