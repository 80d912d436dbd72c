// The instruction-set extensions this processor offers and the operating system supports.
#pragma once

#include <cstdint>
#include <string>

namespace torvexa {

// One bit per feature; CpuFeatureNames() in cpu_features.cpp gives each its name.
enum CpuFeature : std::uint32_t {
  kCpuSsse3 = 1U << 0,
  kCpuAvx2 = 1U << 1,
  kCpuAvx512Bw = 1U << 2,  // with AVX-512F, and the operating system saving the opmask and ZMM state
  kCpuNeon = 1U << 3,
};

// A mask of CpuFeature bits, read from the processor once.
[[nodiscard]] std::uint32_t AvailableCpuFeatures() noexcept;

// The names of the features in `features` as the processor manuals spell them, in bit order and
// joined by ", " ("SSSE3, AVX2"); empty for no features.
[[nodiscard]] std::string CpuFeatureNames(std::uint32_t features);

}  // namespace torvexa
