#include "reversal/reverse_file_bits.hpp"

#include "platform/input_file.hpp"
#include "platform/output_file.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/buffer.hpp"
#include "reversal/stream_reversal.hpp"

namespace torvexa {

namespace {

// For an output written straight over the input: every byte must be in memory before the
// first one is overwritten.
void ReverseWholeInput(InputFile& input, OutputFile& output) {
  const std::optional<std::uint64_t> knownLength = input.KnownLength();
  ByteBuffer whole =
      AllocateBuffer(knownLength ? static_cast<std::size_t>(*knownLength) : std::size_t{1} << 20);
  std::size_t filled = 0;
  for (;;) {
    const std::size_t length = input.Read({whole.data() + filled, whole.size() - filled});
    if (length == 0) break;
    filled += length;
    if (filled == whole.size() && !knownLength) GrowBuffer(whole, 2 * whole.size());
  }
  ReverseBlock(whole.data(), whole.data(), filled);
  output.Write({whole.data(), filled});
}

}  // namespace

void ReverseFileBits(const std::string& inputPath, const std::string& outputPath) {
  InputFile input = InputFile::Open(inputPath);
  OutputFile output = OutputFile::Open(outputPath, input);
  if (output.OverwritesInput()) {
    ReverseWholeInput(input, output);
  } else {
    StreamReversed(input, output);
  }
  input.Close();
  output.Commit();
}

}  // namespace torvexa
