// The reversed input streamed to the output in blocks, so memory stays small whatever the size.
#pragma once

#include <cstddef>

#include "platform/input_file.hpp"
#include "reversal/output_file.hpp"

namespace torvexa {

// Large enough that a system call moves plenty, small enough to stay in a core's cache.
inline constexpr std::size_t kStreamBlockSize = std::size_t{256} << 10;

// Writes the reversed bytes of `input`, from its current position to its end, to `output`, in
// blocks of `blockSize` bytes. Raises what the reads, the writes or the buffers raise.
void StreamReversed(InputFile& input, OutputFile& output, std::size_t blockSize = kStreamBlockSize);

}  // namespace torvexa
