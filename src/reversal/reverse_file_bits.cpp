#include "reversal/reverse_file_bits.hpp"

#include "platform/input_file.hpp"
#include "platform/output_file.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/buffer.hpp"

namespace torvexa {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

void StreamReversed(InputFile& input, OutputFile& output) {
  ByteBuffer block = AllocateBuffer(kBlockSize);
  for (;;) {
    const std::size_t length = input.Read(block);
    if (length == 0) break;
    ReverseBlock(block.data(), block.data(), length);
    output.Write({block.data(), length});
  }
}

// For an output written straight over the input: every byte must be in memory before the
// first one is overwritten.
void ReverseWholeInput(InputFile& input, OutputFile& output) {
  ByteBuffer whole;
  std::size_t filled = 0;
  for (;;) {
    GrowBuffer(whole, filled + kBlockSize);
    const std::size_t length = input.Read({whole.data() + filled, kBlockSize});
    if (length == 0) break;
    filled += length;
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
