// The instruction-set extensions this processor offers and the operating system supports.
#pragma once

#include <cstdint>

namespace torvexa {

enum CpuFeature : std::uint32_t {
  kCpuSsse3 = 1U << 0,
  kCpuAvx2 = 1U << 1,
  kCpuAvx512Bw = 1U << 2,  // with AVX-512F, and the operating system saving the opmask and ZMM state
  kCpuGfni = 1U << 3,
  kCpuNeon = 1U << 4,
};

// A mask of CpuFeature bits, read from the processor once.
[[nodiscard]] std::uint32_t AvailableCpuFeatures() noexcept;

}  // namespace torvexa
