// The block transform and the choice of its kernel. The list below is the only place that
// orders the kernels.
#include "reversal/block_reversal.hpp"

#include <array>
#include <atomic>

#include "platform/cpu_features.hpp"
#include "reversal/reverse_bits.hpp"

namespace torvexa {

namespace {

std::size_t ReverseWithTable(const std::uint8_t* source, std::uint8_t* destination,
                             std::size_t length) noexcept {
  for (std::size_t index = 0; index < length; ++index) destination[index] = kReversedBytes[source[index]];
  return length;
}

constexpr BlockKernel kPortableKernel{"portable", 0, ReverseWithTable};

// Best first: a kernel is tried before every kernel whose features are a subset of its own.
// Addresses, so the list is fixed before any code runs.
// clang-format off
constexpr std::array kKernelsByPriority = {
    &kernels::kAvx512BwKernel,
    &kernels::kAvx2Kernel,
    &kernels::kSsse3Kernel,
    &kernels::kNeonKernel,
    &kPortableKernel,
};
// clang-format on

// The kernels of kKernelsByPriority that this build has code for, in the same order.
struct CompiledList {
  std::array<const BlockKernel*, kKernelsByPriority.size()> kernels{};
  std::size_t count = 0;
};

CompiledList ListCompiledKernels() noexcept {
  CompiledList list;
  for (const BlockKernel* kernel : kKernelsByPriority) {
    if (kernel->reverse != kNotBuilt) list.kernels[list.count++] = kernel;
  }
  return list;
}

// The kernel ReverseBlock uses. The descriptors are constants, so nothing else needs publishing
// with the pointer.
std::atomic<const BlockKernel*>& KernelInUse() noexcept {
  // Chosen once, on first use; a function-local static is initialised thread-safely.
  static std::atomic<const BlockKernel*> inUse{&ChooseKernel(AvailableCpuFeatures())};
  return inUse;
}

}  // namespace

std::span<const BlockKernel* const> CompiledKernels() noexcept {
  // Listed once, on first use; a function-local static is initialised thread-safely.
  static const CompiledList compiled = ListCompiledKernels();
  return {compiled.kernels.data(), compiled.count};
}

const BlockKernel* FindKernel(std::string_view name) noexcept {
  for (const BlockKernel* kernel : CompiledKernels()) {
    if (name == kernel->name) return kernel;
  }
  return nullptr;
}

bool CanRun(const BlockKernel& kernel) noexcept {
  return kernel.reverse != kNotBuilt &&
         (kernel.requiredFeatures & AvailableCpuFeatures()) == kernel.requiredFeatures;
}

const BlockKernel& ChooseKernel(std::uint32_t features) noexcept {
  for (const BlockKernel* kernel : CompiledKernels()) {
    if ((kernel->requiredFeatures & features) == kernel->requiredFeatures) return *kernel;
  }
  return kPortableKernel;
}

const BlockKernel& ChosenKernel() noexcept { return *KernelInUse().load(std::memory_order_relaxed); }

const BlockKernel& UseKernel(std::string_view name) noexcept {
  const BlockKernel* named = FindKernel(name);
  const BlockKernel& used =
      named != nullptr && CanRun(*named) ? *named : ChooseKernel(AvailableCpuFeatures());
  KernelInUse().store(&used, std::memory_order_relaxed);
  return used;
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
