// Random buffers, lengths and offsets for every block kernel this processor can run, and random
// files and block sizes for the streaming path; every result must match the bit-by-bit
// definition of the mapping.
//
// The first four bytes of an input choose the source offset, the destination offset and the
// block size; the rest is the data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_file.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/output_file.hpp"
#include "reversal/stream_reversal.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/temporary_directory.hpp"

namespace {

using torvexa::testing::ReferenceReverse;

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    abort();
  }
}

// A scratch directory for the whole fuzzing run, on a tmpfs where there is one: replacing a file
// flushes it to the disk, which would otherwise set the pace.
const std::string& ScratchDirectory() {
  static const torvexa::testing::ScratchDirectory scratch(
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : torvexa::testing::TemporaryDirectory());
  return scratch.Path();
}

void CheckKernels(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to,
                  const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> source(from + data.size());
  std::copy(data.begin(), data.end(), source.begin() + static_cast<std::ptrdiff_t>(from));
  for (const torvexa::BlockKernel* kernel : torvexa::CompiledKernels()) {
    if (!torvexa::CanRun(*kernel)) continue;
    // Exactly sized, so that AddressSanitizer catches a kernel reading or writing past the end.
    std::vector<std::uint8_t> destination(to + data.size());
    torvexa::ReverseBlockWith(*kernel, source.data() + from, destination.data() + to, data.size());
    Require(
        std::equal(expected.begin(), expected.end(), destination.begin() + static_cast<std::ptrdiff_t>(to)),
        kernel->name);
    std::vector<std::uint8_t> inPlace = source;
    torvexa::ReverseBlockWith(*kernel, inPlace.data() + from, inPlace.data() + from, data.size());
    Require(std::equal(expected.begin(), expected.end(), inPlace.begin() + static_cast<std::ptrdiff_t>(from)),
            kernel->name);
  }
}

void CheckStream(const std::vector<std::uint8_t>& data, std::size_t blockSize,
                 const std::vector<std::uint8_t>& expected) {
  const std::string inputPath = ScratchDirectory() + "/in";
  const std::string outputPath = ScratchDirectory() + "/out";
  {
    std::ofstream file(inputPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  {
    torvexa::InputFile input = torvexa::InputFile::Open(inputPath);
    std::optional<torvexa::OutputFile> output = torvexa::OutputFile::Open(outputPath, input, inputPath);
    Require(output.has_value(), "an output nobody else touches");
    torvexa::StreamReversed(input, *output, blockSize);
    input.Close();
    output->Commit();
  }
  std::ifstream file(outputPath, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
  Require(written == expected, "streamed file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t from = bytes[0] % 64;
  const std::size_t to = bytes[1] % 64;
  const std::size_t blockSize = 1 + ((std::size_t{bytes[2]} << 8 | bytes[3]) % 4096);
  const std::vector<std::uint8_t> data(bytes + 4, bytes + size);
  std::vector<std::uint8_t> expected(data.size());
  for (std::size_t index = 0; index < data.size(); ++index) expected[index] = ReferenceReverse(data[index]);

  CheckKernels(data, from, to, expected);
  CheckStream(data, blockSize, expected);
  return 0;
}
