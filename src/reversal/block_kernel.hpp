// The forms of the block transform, one for each instruction set, and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvexa {

// Reverses the bits of whole vectors of `source` into `destination` (which may be `source`) and
// returns how many bytes it did; the caller finishes the rest.
using BlockKernelFunction = std::size_t (*)(const std::uint8_t* source, std::uint8_t* destination,
                                            std::size_t length) noexcept;

struct BlockKernel {
  const char* name;
  std::uint32_t requiredFeatures;  // CpuFeature bits
  BlockKernelFunction reverse;
};

// Every kernel built into this program, best first; the portable one last.
[[nodiscard]] std::span<const BlockKernel* const> CompiledKernels() noexcept;

// True when the processor offers every feature `kernel` needs.
[[nodiscard]] bool CanRun(const BlockKernel& kernel) noexcept;

// The first of CompiledKernels() that the processor can run.
[[nodiscard]] const BlockKernel& ChosenKernel() noexcept;

// Runs `kernel` over a block and finishes the tail with the portable table.
void ReverseBlockWith(const BlockKernel& kernel, const std::uint8_t* source, std::uint8_t* destination,
                      std::size_t length) noexcept;

}  // namespace torvexa
