// The yardstick for the whole-run benchmarks: the plainest whole-file design. The whole input is
// loaded into one memory stream, every byte goes through a one-byte read, ReverseBits and a
// one-byte write into a second memory stream, and that stream is saved whole.
//   torvexa_baseline INPUT OUTPUT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "reversal/reverse_bits.hpp"

namespace {

class MemoryStream {
 public:
  bool LoadFromFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    position_ = 0;
    return !file.bad();
  }

  bool SaveToFile(const char* path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    return static_cast<bool>(file);
  }

  // Kept out of line, as calls into a stream library are: one call per byte is the cost measured.
  [[gnu::noinline]] std::size_t Read(void* buffer, std::size_t count) {
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t delivered = count < available ? count : available;
    std::copy_n(bytes_.data() + position_, delivered, static_cast<char*>(buffer));
    position_ += delivered;
    return delivered;
  }

  [[gnu::noinline]] std::size_t Write(const void* buffer, std::size_t count) {
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::copy_n(static_cast<const char*>(buffer), count, bytes_.data() + position_);
    position_ += count;
    return count;
  }

 private:
  std::vector<char> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: torvexa_baseline INPUT OUTPUT\n", stderr);
    return 2;
  }
  MemoryStream input;
  MemoryStream output;
  if (!input.LoadFromFile(argv[1])) return 1;
  std::uint8_t in = 0;
  while (input.Read(&in, 1) == 1) {
    const std::uint8_t out = torvexa::ReverseBits(in);
    output.Write(&out, 1);
  }
  return output.SaveToFile(argv[2]) ? 0 : 1;
}
