// The block transform and the choice of its kernel. Only this file knows which kernels exist.
#include "reversal/block_reversal.hpp"

#include <array>

#include "platform/cpu_features.hpp"
#include "reversal/block_kernel.hpp"
#include "reversal/reverse_bits.hpp"

namespace torvexa {

namespace kernels {
#if defined(__x86_64__)
extern const BlockKernel kGfniAvx512Kernel;
extern const BlockKernel kAvx512BwKernel;
extern const BlockKernel kGfniAvx2Kernel;
extern const BlockKernel kAvx2Kernel;
extern const BlockKernel kGfniSseKernel;
extern const BlockKernel kSsse3Kernel;
#endif
#if defined(__aarch64__)
extern const BlockKernel kNeonKernel;
#endif
}  // namespace kernels

namespace {

std::size_t ReverseWithTable(const std::uint8_t* source, std::uint8_t* destination,
                             std::size_t length) noexcept {
  for (std::size_t index = 0; index < length; ++index) destination[index] = kReversedBytes[source[index]];
  return length;
}

constexpr BlockKernel kPortableKernel{"portable", 0, ReverseWithTable};

// Best first. Addresses, so the list is fixed before any code runs.
constexpr std::array kKernels = {
#if defined(__x86_64__)
    &kernels::kGfniAvx512Kernel,
    &kernels::kAvx512BwKernel,
    &kernels::kGfniAvx2Kernel,
    &kernels::kAvx2Kernel,
    &kernels::kGfniSseKernel,
    &kernels::kSsse3Kernel,
#endif
#if defined(__aarch64__)
    &kernels::kNeonKernel,
#endif
    &kPortableKernel,
};

const BlockKernel& ChooseKernel() noexcept {
  for (const BlockKernel* kernel : kKernels) {
    if (CanRun(*kernel)) return *kernel;
  }
  return kPortableKernel;
}

}  // namespace

bool CanRun(const BlockKernel& kernel) noexcept {
  return (kernel.requiredFeatures & AvailableCpuFeatures()) == kernel.requiredFeatures;
}

std::span<const BlockKernel* const> CompiledKernels() noexcept { return kKernels; }

const BlockKernel& ChosenKernel() noexcept {
  // Chosen once, on first use; a function-local static is initialised thread-safely.
  static const BlockKernel& chosen = ChooseKernel();
  return chosen;
}

void ReverseBlockWith(const BlockKernel& kernel, const std::uint8_t* source, std::uint8_t* destination,
                      std::size_t length) noexcept {
  const std::size_t done = kernel.reverse(source, destination, length);
  ReverseWithTable(source + done, destination + done, length - done);
}

void ReverseBlock(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) noexcept {
  ReverseBlockWith(ChosenKernel(), source, destination, length);
}

}  // namespace torvexa
