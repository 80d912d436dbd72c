// Reversal of the bits of every byte in a block of memory, and the choice of the kernel that
// does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "reversal/kernels/kernels.hpp"

namespace torvexa {

// Writes ReverseBits of source[i] to destination[i] for every i below `length`, with
// ChosenKernel(). The two may be the same block; otherwise they must not overlap.
void ReverseBlock(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) noexcept;

// Every kernel this build has code for, best first; the portable one last.
[[nodiscard]] std::span<const BlockKernel* const> CompiledKernels() noexcept;

// The kernel of CompiledKernels() called `name`; nullptr when there is none.
[[nodiscard]] const BlockKernel* FindKernel(std::string_view name) noexcept;

// True when this build has code for `kernel` and the processor offers every feature it needs.
[[nodiscard]] bool CanRun(const BlockKernel& kernel) noexcept;

// The first of CompiledKernels() whose features are all in `features`, a mask of CpuFeature bits.
[[nodiscard]] const BlockKernel& ChooseKernel(std::uint32_t features) noexcept;

// The kernel ReverseBlock uses: the one UseKernel() set, else ChooseKernel() of the processor's
// features.
[[nodiscard]] const BlockKernel& ChosenKernel() noexcept;

// Makes ReverseBlock use the kernel called `name` from now on when the processor can run it, and
// ChooseKernel() of the processor's features for any other name. Returns the kernel it uses
// now. For running the whole tool with each kernel in tests and benchmarks; the tool itself
// never calls it.
const BlockKernel& UseKernel(std::string_view name) noexcept;

// Runs `kernel`, which CanRun(), over a block and finishes the tail with the portable table.
void ReverseBlockWith(const BlockKernel& kernel, const std::uint8_t* source, std::uint8_t* destination,
                      std::size_t length) noexcept;

}  // namespace torvexa
