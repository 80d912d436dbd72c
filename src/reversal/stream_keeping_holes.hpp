// The stream of a sparse input into an output that keeps holes: the input's data is streamed,
// its holes are skipped over in the output. Above the output's writers, which it drives; the
// holes themselves are found beneath them (holes).
#pragma once

#include "platform/input_file.hpp"
#include "reversal/output_file.hpp"

namespace torvexa {

// Writes the reversed bytes of `input` to `output` as StreamReversed does, leaving the input's
// holes as holes where the output keeps them (OutputFile::KeepsHoles). Raises as StreamReversed.
void StreamKeepingHoles(InputFile& input, OutputFile& output);

}  // namespace torvexa
