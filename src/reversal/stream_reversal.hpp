// The reversed input streamed to the output in blocks, so memory stays small whatever the size.
#pragma once

#include "platform/input_file.hpp"
#include "platform/output_file.hpp"

namespace torvexa {

// Writes the reversed bytes of `input`, from its current position to its end, to `output`.
// Raises what the reads, the writes or the buffers raise.
void StreamReversed(InputFile& input, OutputFile& output);

}  // namespace torvexa
