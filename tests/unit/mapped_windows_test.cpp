// The mapped fill of an output too large for a 32-bit process to map whole: a window at a time,
// and, where the address space has no room for a whole window, a chunk at a time. Built for
// 32-bit targets only: a 64-bit process maps such an output whole.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.hpp"
#include "platform/mapped_output.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/reverse_bits.hpp"
#include "support/unnamed_file.hpp"

namespace torvexa {
namespace {

using testing::TemporaryDirectory;
using testing::UnnamedFile;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Past what a 32-bit process maps whole.
constexpr std::uint64_t kLength = std::uint64_t{1} << 30;
constexpr std::uint64_t kPieceAt = 600 * kMiB + 4096;
constexpr std::size_t kPieceLength = 8 << 20;

void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

std::uint8_t PatternAt(std::size_t at) { return static_cast<std::uint8_t>((at * 7 + at / 4093) | 1); }

// The address space taken up by reservations no mapping can use, all but one gap of `left`
// bytes: a placeholder of that size is reserved first and let go once everything else is taken.
class AddressSpaceTaken {
 public:
  explicit AddressSpaceTaken(std::size_t left) {
    // Growing the list would need room itself.
    taken_.reserve(kMostReservations);
    void* gap = left == 0 ? MAP_FAILED : Reserve(left);
    for (std::size_t size = std::size_t{64} << 20; size >= 4096; size /= 2) {
      while (taken_.size() < kMostReservations) {
        void* taken = Reserve(size);
        if (taken == MAP_FAILED) break;
        taken_.push_back({taken, size});
      }
    }
    if (gap != MAP_FAILED) munmap(gap, left);
  }
  AddressSpaceTaken(const AddressSpaceTaken&) = delete;
  AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;
  ~AddressSpaceTaken() { Free(); }

  void Free() noexcept {
    for (const Taken& each : taken_) munmap(each.place, each.size);
    taken_.clear();
  }

 private:
  static constexpr std::size_t kMostReservations = std::size_t{1} << 14;

  static void* Reserve(std::size_t size) noexcept {
    return mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }

  struct Taken {
    void* place;
    std::size_t size;
  };
  std::vector<Taken> taken_;
};

// In a child: fills the output of a sparse input across 8 MiB of data with all but `left` bytes
// of the address space taken; exit 0 when the fill ended with `expected` and, when done, wrote
// the data reversed.
[[noreturn]] void FillWithRoomFor(std::size_t left, FillOutcome expected) {
  const FileHandle input = UnnamedFile();
  const FileHandle output = UnnamedFile();
  if (!input.IsOpen() || !output.IsOpen() || TruncateFile(input, kLength) != 0) std::_Exit(2);
  std::vector<std::uint8_t> piece(kPieceLength);
  for (std::size_t at = 0; at < kPieceLength; ++at) piece[at] = PatternAt(at);
  if (WriteAllAt(input, piece, kPieceAt) != 0) std::_Exit(2);
  int error = 0;
  const std::optional<MappedOutput> mapped = MappedOutput::Map(output, kLength, error);
  if (!mapped) std::_Exit(3);
  const std::atomic<bool> stop{false};
  // Chosen before the room goes, as the tool chooses it before its threads start.
  static_cast<void>(ChosenKernel());
  AddressSpaceTaken taken(left);
  const FillOutcome outcome =
      mapped->Fill(input, kPieceAt - 4096, kPieceAt + kPieceLength + 4096, 256 << 10, ReverseInPlace, stop);
  taken.Free();
  if (outcome != expected) std::_Exit(4);
  if (outcome != FillOutcome::kDone) std::_Exit(0);
  const std::optional<std::size_t> got = ReadAt(output, piece, kPieceAt, error);
  if (!got || *got != kPieceLength) std::_Exit(5);
  for (std::size_t at = 0; at < kPieceLength; ++at) {
    if (piece[at] != ReverseBits(PatternAt(at))) std::_Exit(6);
  }
  std::_Exit(0);
}

class MappedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileHandle probe = UnnamedFile();
    int error = 0;
    if (!probe.IsOpen() || !MappedOutput::Map(probe, kLength, error))
      GTEST_SKIP() << "no mapped output in " << TemporaryDirectory() << " on this file system";
  }
};

TEST_F(MappedWindows, AddressSpaceWithoutRoomForAWindowIsFilledAChunkAtATime) {
  EXPECT_EXIT(FillWithRoomFor(1 << 20, FillOutcome::kDone), ::testing::ExitedWithCode(0), "");
}

// Not a fault of the file: the caller writes the range another way.
TEST_F(MappedWindows, AddressSpaceWithoutRoomForAChunkLeavesTheRangeUnmapped) {
  EXPECT_EXIT(FillWithRoomFor(0, FillOutcome::kUnmapped), ::testing::ExitedWithCode(0), "");
}

// No window of a 32-bit process starts at 4 GiB or past it: under qemu-user such a window maps
// the file's bytes 4 GiB lower. One that starts below and runs across is right there too.
TEST_F(MappedWindows, NoWindowStartsFromFourGibibytesOn) {
  constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
  constexpr std::uint64_t kLarge = kFourGiB + 512 * kMiB;
  constexpr std::uint64_t kAcrossAt = kFourGiB - kMiB;
  constexpr std::uint64_t kPastAt = kFourGiB + 3 * kMiB;
  constexpr std::size_t kDataLength = 2 << 20;
  const FileHandle input = UnnamedFile();
  const FileHandle output = UnnamedFile();
  ASSERT_TRUE(input.IsOpen() && output.IsOpen());
  ASSERT_EQ(TruncateFile(input, kLarge), 0);
  std::vector<std::uint8_t> piece(kDataLength);
  for (std::size_t at = 0; at < kDataLength; ++at) piece[at] = PatternAt(at);
  ASSERT_EQ(WriteAllAt(input, piece, kAcrossAt), 0);
  ASSERT_EQ(WriteAllAt(input, piece, kPastAt), 0);
  int error = 0;
  const std::optional<MappedOutput> mapped = MappedOutput::Map(output, kLarge, error);
  ASSERT_TRUE(mapped) << "a sparse output of 4.5 GiB cannot be mapped: error " << error;
  const std::atomic<bool> stop{false};

  EXPECT_EQ(mapped->Fill(input, kAcrossAt, kAcrossAt + kDataLength, 256 << 10, ReverseInPlace, stop),
            FillOutcome::kDone);
  EXPECT_EQ(mapped->Fill(input, kPastAt, kPastAt + kDataLength, 256 << 10, ReverseInPlace, stop),
            FillOutcome::kUnmapped);

  std::vector<std::uint8_t> across(kDataLength);
  ASSERT_EQ(ReadAt(output, across, kAcrossAt, error), kDataLength);
  for (std::size_t at = 0; at < kDataLength; ++at) ASSERT_EQ(across[at], ReverseBits(PatternAt(at))) << at;
  // Nothing written past 4 GiB, nor 4 GiB lower, where qemu-user would have put it.
  for (const std::uint64_t place : {kPastAt, kPastAt - kFourGiB}) {
    std::vector<std::uint8_t> bytes(kDataLength, 0xFF);
    ASSERT_EQ(ReadAt(output, bytes, place, error), kDataLength);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(kDataLength)) << place;
  }
}

}  // namespace
}  // namespace torvexa
