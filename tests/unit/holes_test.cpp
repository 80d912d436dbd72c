// The holes of a sparse input: which of them a run keeps, what the system reports of a real
// sparse file, and the mapped fill that leaves them unwritten.
#include "reversal/holes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.hpp"
#include "reversal/block_reversal.hpp"
#include "reversal/reverse_bits.hpp"
#include "support/unnamed_file.hpp"

namespace torvexa {
namespace {

using testing::TemporaryDirectory;
using testing::UnnamedFile;

constexpr std::uint64_t kKiB = 1024;

}  // namespace

// The printers of these two types stand outside the unnamed namespace because GoogleTest finds
// them by argument-dependent lookup, which searches the namespace of the type and does not follow
// into an unnamed one.
void PrintTo(const FileStretch& stretch, std::ostream* out) {
  *out << (stretch.hole ? "hole" : "data") << " to " << stretch.end;
}

void PrintTo(const ByteRange& range, std::ostream* out) { *out << range.begin << " to " << range.end; }

namespace {

// A file as the system would report it: where each stretch ends, alternately data and hole.
struct Layout {
  bool startsWithHole;
  std::vector<std::uint64_t> ends;
};

// What StretchAt() reports of `layout`, from any offset.
FileStretch Report(const Layout& layout, std::uint64_t offset, std::uint64_t limit) {
  // The kind flips at each end passed. With startsWithHole false and ends of 4 KiB and 1 MiB,
  // offset 10 KiB passes the first end and is in a hole that ends at 1 MiB, or at the limit if
  // that comes first.
  bool hole = layout.startsWithHole;
  for (const std::uint64_t end : layout.ends) {
    if (offset < end) return {.hole = hole, .end = std::min(end, limit)};
    hole = !hole;
  }
  // Beyond the last end everything up to the limit is data, which is also what StretchAt() must
  // answer past the end of a real file.
  return {.hole = false, .end = limit};
}

// The range from begin to end is what gets walked; each expected step holds only its end, since it
// starts where the one before it ended.
struct StepCase {
  const char* name;
  Layout layout;
  std::uint64_t begin;
  std::uint64_t end;
  std::vector<FileStretch> steps;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class NextStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(NextStepTest, StepsCoverTheRangeKeepingOnlyLongHoles) {
  const StepCase& c = GetParam();
  const auto probe = [&c](std::uint64_t offset, std::uint64_t limit) {
    return Report(c.layout, offset, limit);
  };
  std::vector<FileStretch> steps;
  // Each step starts at the end of the last one, as a caller would walk the range. The bound on
  // the count stops a NextStep() that fails to advance: one step more than expected is enough to
  // make the comparison fail.
  for (std::uint64_t at = c.begin; at < c.end && steps.size() <= c.steps.size();) {
    steps.push_back(NextStep(probe, at, c.end));
    at = steps.back().end;
  }
  EXPECT_EQ(steps, c.steps);
}

// The two lengths lie on either side of the threshold: a hole of exactly kShortestKeptHole is
// kept, and one 4 KiB shorter is read as data.
constexpr std::uint64_t kShort = kShortestKeptHole - 4 * kKiB;
constexpr std::uint64_t kLong = kShortestKeptHole;

FileStretch Data(std::uint64_t end) { return {.hole = false, .end = end}; }
FileStretch Hole(std::uint64_t end) { return {.hole = true, .end = end}; }

// What counts is the part of a hole inside the range, not its full length. In
// RangeBeginsTooCloseToTheEndOfAHole the hole is 1 MiB long, but only kShort of it is left after
// begin, so it joins the data behind it in a single step to 2 MiB.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NextStepTest,
    ::testing::Values(StepCase{"NoHolesIsOneDataStep", {false, {1 << 20}}, 0, 1 << 20, {Data(1 << 20)}},
                      StepCase{"AllHoleIsOneHoleStep", {true, {1 << 20}}, 0, 1 << 20, {Hole(1 << 20)}},
                      StepCase{"LongHolesAreKept",
                               {false, {4 * kKiB, 4 * kKiB + kLong, 8 * kKiB + kLong}},
                               0,
                               8 * kKiB + kLong,
                               {Data(4 * kKiB), Hole(4 * kKiB + kLong), Data(8 * kKiB + kLong)}},
                      StepCase{"ShortHolesAreReadAsData",
                               {false,
                                {4 * kKiB, 4 * kKiB + kShort, 8 * kKiB + kShort, 8 * kKiB + 2 * kShort,
                                 12 * kKiB + 2 * kShort}},
                               0,
                               12 * kKiB + 2 * kShort,
                               {Data(12 * kKiB + 2 * kShort)}},
                      StepCase{"ShortHoleFirstJoinsTheDataAfterIt",
                               {true, {kShort, kShort + 4 * kKiB, kShort + 4 * kKiB + kLong}},
                               0,
                               kShort + 4 * kKiB + kLong,
                               {Data(kShort + 4 * kKiB), Hole(kShort + 4 * kKiB + kLong)}},
                      StepCase{"ShortHoleAtTheEndIsData",
                               {false, {4 * kKiB, 4 * kKiB + kShort}},
                               0,
                               4 * kKiB + kShort,
                               {Data(4 * kKiB + kShort)}},
                      StepCase{"RangeEndsInsideAHole",
                               {false, {4 * kKiB, 1 << 20}},
                               0,
                               4 * kKiB + kLong,
                               {Data(4 * kKiB), Hole(4 * kKiB + kLong)}},
                      StepCase{"HoleCutShortByTheRangeIsData",
                               {false, {4 * kKiB, 1 << 20}},
                               0,
                               4 * kKiB + kShort,
                               {Data(4 * kKiB + kShort)}},
                      StepCase{"RangeBeginsInsideAHole",
                               {true, {1 << 20, 2 << 20}},
                               (1 << 20) - kLong,
                               2 << 20,
                               {Hole(1 << 20), Data(2 << 20)}},
                      StepCase{"RangeBeginsTooCloseToTheEndOfAHole",
                               {true, {1 << 20, 2 << 20}},
                               (1 << 20) - kShort,
                               2 << 20,
                               {Data(2 << 20)}},
                      StepCase{
                          "PastTheReportedFileIsData", {false, {4 * kKiB}}, 0, 1 << 20, {Data(1 << 20)}}),
    [](const auto& param) { return std::string(param.param.name); });

// Two answers a probe should not give: a hole that ends where it was asked about, which would keep
// a caller in place for good, and one that ends past the limit. Both must become data up to the
// end of the range, so that the bytes are read and not skipped.
TEST(NextStep, ProbeThatDoesNotAdvanceGivesDataToTheEnd) {
  const auto stuck = [](std::uint64_t offset, std::uint64_t /*limit*/) { return Hole(offset); };
  EXPECT_EQ(NextStep(stuck, 100, 1 << 20), Data(1 << 20));
  const auto beyond = [](std::uint64_t /*offset*/, std::uint64_t limit) { return Hole(limit + 1); };
  EXPECT_EQ(NextStep(beyond, 0, 1 << 20), Data(1 << 20));
}

std::vector<std::uint8_t> Pattern(std::size_t length, unsigned seed) {
  std::vector<std::uint8_t> bytes(length);
  // Setting the lowest bit keeps every byte nonzero, before and after reversal, so pattern data
  // cannot be mistaken for the zeros of a hole.
  for (std::size_t at = 0; at < length; ++at) bytes[at] = static_cast<std::uint8_t>((at * 131 + seed) | 1);
  return bytes;
}

struct Piece {
  std::uint64_t offset;
  std::size_t length;
};

// A sparse file of `length` bytes with pattern data at `pieces` and holes elsewhere.
class SparseFile {
 public:
  // The length is set before any data is written, so whatever the pieces do not cover is left as a
  // hole. A failure at any step returns early with holesKept_ still false, which SPARSE_OR_SKIP
  // turns into a skipped test.
  SparseFile(std::uint64_t length, std::vector<Piece> pieces)
      : file_(UnnamedFile()), pieces_(std::move(pieces)) {
    if (!file_.IsOpen() || TruncateFile(file_, length) != 0) return;
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
      const std::vector<std::uint8_t> bytes = Pattern(pieces_[index].length, static_cast<unsigned>(index));
      if (WriteAllAt(file_, bytes, pieces_[index].offset) != 0) return;
    }
    struct stat status {};
    // st_blocks counts units of 512 bytes. Holes count as kept when less than half the length is
    // allocated: a 16 MiB file must take up less than 8 MiB. A file written in full therefore
    // reports false although nothing went wrong.
    holesKept_ =
        fstat(file_.Get(), &status) == 0 && static_cast<std::uint64_t>(status.st_blocks) * 512 < length / 2;
  }

  [[nodiscard]] const FileHandle& Handle() const { return file_; }
  // False where the file system stores the holes as data, or the file could not be made.
  [[nodiscard]] bool HolesKept() const { return holesKept_; }
  [[nodiscard]] const std::vector<Piece>& Pieces() const { return pieces_; }

 private:
  FileHandle file_;
  std::vector<Piece> pieces_;
  bool holesKept_ = false;
};

// This is a macro because GTEST_SKIP returns from the function it is expanded in; inside a helper
// function it would leave only the helper, and the test would run on.
#define SPARSE_OR_SKIP(file) \
  if (!(file).HolesKept()) GTEST_SKIP() << "the file system of " << TemporaryDirectory() << " keeps no holes"

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(StretchAt, FindsTheDataAndTheHolesOfASparseFile) {
  const SparseFile file(16 * kMiB, {{4 * kMiB, 64 * kKiB}, {12 * kMiB, 4 * kKiB}});
  SPARSE_OR_SKIP(file);
  const FileStretch first = StretchAt(file.Handle(), 0, 16 * kMiB);
  EXPECT_TRUE(first.hole);
  // A file system allocates whole blocks, so the hole may end somewhat before the piece and the
  // data may run on after it. The bounds allow for that, while the data must still end before the
  // next piece at 12 MiB.
  EXPECT_LE(first.end, 4 * kMiB);
  const FileStretch data = StretchAt(file.Handle(), 4 * kMiB, 16 * kMiB);
  EXPECT_FALSE(data.hole);
  EXPECT_GE(data.end, 4 * kMiB + 64 * kKiB);
  EXPECT_LT(data.end, 12 * kMiB);
  // Offset 8 MiB is in the hole between the pieces, which goes on to about 12 MiB, so an end of 10
  // MiB can only come from the limit.
  EXPECT_EQ(StretchAt(file.Handle(), 8 * kMiB, 10 * kMiB), Hole(10 * kMiB)) << "not cut at the limit";
  const FileStretch last = StretchAt(file.Handle(), 12 * kMiB + 4 * kKiB, 16 * kMiB);
  EXPECT_EQ(last, Hole(16 * kMiB));
}

// The stream of a file without holes reads at the file's position after the question.
TEST(StretchAt, LeavesTheFilePositionWhereItWas) {
  const SparseFile file(16 * kMiB, {{4 * kMiB, 64 * kKiB}});
  SPARSE_OR_SKIP(file);
  // The position differs from every offset asked about and from both ends of the file, so a
  // position left at any of those is noticed.
  ASSERT_EQ(lseek(file.Handle().Get(), 4 * kMiB + 1, SEEK_SET), static_cast<off_t>(4 * kMiB + 1));
  for (const std::uint64_t offset : {std::uint64_t{0}, 4 * kMiB, 8 * kMiB, 16 * kMiB}) {
    static_cast<void>(StretchAt(file.Handle(), offset, 16 * kMiB));
    EXPECT_EQ(lseek(file.Handle().Get(), 0, SEEK_CUR), static_cast<off_t>(4 * kMiB + 1))
        << "after " << offset;
  }
}

// A file cut short while it is read: its holes end where it now ends, and what follows up to the
// length it had is data, for the read to find missing.
TEST(StretchAt, HoleToTheEndStopsWhereTheFileNowEnds) {
  const SparseFile file(16 * kMiB, {{0, 4 * kKiB}});
  SPARSE_OR_SKIP(file);
  // The file is 16 MiB long and the limit of 32 MiB plays the part of its earlier length. From 1
  // MiB the hole stops at 16 MiB; from 16 MiB or 20 MiB the answer is data up to the limit.
  EXPECT_EQ(StretchAt(file.Handle(), 1 * kMiB, 32 * kMiB), Hole(16 * kMiB));
  EXPECT_EQ(StretchAt(file.Handle(), 16 * kMiB, 32 * kMiB), Data(32 * kMiB));
  EXPECT_EQ(StretchAt(file.Handle(), 20 * kMiB, 32 * kMiB), Data(32 * kMiB));
}

// What the threads of a mapped fill are given of a sparse file: each piece of data inside one
// range, the short hole between two pieces taken in, the long holes left out.
TEST(DataRanges, HoldEveryPieceAndLeaveTheLongHolesOut) {
  const SparseFile file(16 * kMiB,
                        {{4 * kMiB, 64 * kKiB}, {12 * kMiB, 4 * kKiB}, {12 * kMiB + 12 * kKiB, 4 * kKiB}});
  SPARSE_OR_SKIP(file);
  EXPECT_FALSE(StoresEveryByte(file.Handle(), 16 * kMiB));
  const std::vector<ByteRange> data = DataRanges(file.Handle(), 16 * kMiB);
  // The last two pieces are 8 KiB apart, from 4 to 12 KiB past 12 MiB, which is too short a hole
  // to keep, so three pieces give two ranges.
  ASSERT_EQ(data.size(), 2U);
  EXPECT_LE(data[0].begin, 4 * kMiB);
  EXPECT_GE(data[0].end, 4 * kMiB + 64 * kKiB);
  EXPECT_LE(data[1].begin, 12 * kMiB);
  EXPECT_GE(data[1].end, 12 * kMiB + 16 * kKiB);
  // The two ranges need about 80 KiB. The bound of 1 MiB leaves room for rounding to blocks but
  // not for any of the long holes, each of which is close to 4 MiB or longer.
  EXPECT_LT((data[0].end - data[0].begin) + (data[1].end - data[1].begin), 1 * kMiB) << "holes taken as data";
}

TEST(DataRanges, OfAFileWithoutHolesIsTheWholeFileAndOfAHoleNothing) {
  const SparseFile full(4 * kMiB, {{0, 4 * kMiB}});
  // SPARSE_OR_SKIP would skip this file, as all of its length is allocated, so the test only asks
  // that it was opened.
  ASSERT_TRUE(full.Handle().IsOpen());
  EXPECT_TRUE(StoresEveryByte(full.Handle(), 4 * kMiB));
  EXPECT_EQ(DataRanges(full.Handle(), 4 * kMiB), (std::vector<ByteRange>{{.begin = 0, .end = 4 * kMiB}}));
  const SparseFile empty(4 * kMiB, {});
  SPARSE_OR_SKIP(empty);
  EXPECT_FALSE(StoresEveryByte(empty.Handle(), 4 * kMiB));
  EXPECT_EQ(DataRanges(empty.Handle(), 4 * kMiB), std::vector<ByteRange>{});
}

// Blocks kept past the end, more than the hole lacks, leave the hole to be found.
TEST(DataRanges, BlocksKeptPastTheEndDoNotHideAHole) {
  // The hole runs from 512 KiB to 3.5 MiB, so 3 MiB of the 4 MiB are not stored.
  const SparseFile file(4 * kMiB, {{0, 512 * kKiB}, {3 * kMiB + 512 * kKiB, 512 * kKiB}});
  SPARSE_OR_SKIP(file);
  // FALLOC_FL_KEEP_SIZE allocates the 4 MiB past the end without changing the file's size. With 1
  // MiB of data the file then holds about 5 MiB of blocks for a length of 4 MiB, so comparing
  // blocks with length alone would miss the hole.
  if (fallocate(file.Handle().Get(), FALLOC_FL_KEEP_SIZE, 4 * kMiB, 4 * kMiB) != 0)
    GTEST_SKIP() << "the file system of " << TemporaryDirectory() << " keeps no blocks past a file's end";
  EXPECT_FALSE(StoresEveryByte(file.Handle(), 4 * kMiB));
  EXPECT_EQ(DataRanges(file.Handle(), 4 * kMiB).size(), 2U);
}

// Gives ReverseBlock(), which takes a source and a destination, the single-buffer form that
// FillKeepingHoles() is passed.
void ReverseInPlace(std::uint8_t* bytes, std::size_t length) { ReverseBlock(bytes, bytes, length); }

// An output of 1 GiB, past the size a 32-bit process maps whole, filled from a sparse input with
// data across the boundaries of the windows it is then mapped in.
TEST(FillKeepingHoles, WritesTheDataAndLeavesTheHoles) {
  const std::uint64_t length = std::uint64_t{1} << 30;
  // The pieces cover the edges: the first byte of the file, 8 KiB on each side of the 32 MiB mark,
  // a start that is not aligned to a page, and the last byte.
  const SparseFile input(length, {{0, 4 * kKiB},
                                  {32 * kMiB - 8 * kKiB, 16 * kKiB},
                                  {300 * kMiB + 12345, 3 * kMiB},
                                  {length - 4 * kKiB, 4 * kKiB}});
  SPARSE_OR_SKIP(input);
  const FileHandle output = UnnamedFile();
  ASSERT_TRUE(output.IsOpen());
  int error = 0;
  std::optional<MappedOutput> mapped = MappedOutput::Map(output, length, error);
  // An error fails the test before the check for an empty result, so the skip is left for the case
  // where no mapping was made and no error was given.
  ASSERT_EQ(error, 0);
  if (!mapped) GTEST_SKIP() << "no mapped output in " << TemporaryDirectory() << " on this file system";
  const std::atomic<bool> stop{false};
  const std::vector<ByteRange> data = DataRanges(input.Handle(), length);
  // Ranges as the threads get them, one ending inside the third piece.
  const std::uint64_t bounds[] = {0, 302 * kMiB, length};
  // Both calls get the full list of data and must keep to their own bounds. The third piece runs
  // from 300 MiB + 12345 to 303 MiB + 12345, so the bound at 302 MiB splits it between them.
  for (std::size_t range = 0; range < 2; ++range) {
    EXPECT_EQ(FillKeepingHoles(*mapped, input.Handle(), data, bounds[range], bounds[range + 1], 65536,
                               ReverseInPlace, stop),
              FillOutcome::kDone);
  }
  // Ends the mapping before the output is read back through its handle and its blocks are counted.
  mapped.reset();

  for (std::size_t index = 0; index < input.Pieces().size(); ++index) {
    const Piece& piece = input.Pieces()[index];
    // Two bytes more than the piece, one on each side, show whether the fill wrote into the hole
    // around it. A piece at offset 0 has no byte before it, so its read starts at the piece
    // itself.
    std::vector<std::uint8_t> written(piece.length + 2);
    const std::uint64_t from = piece.offset == 0 ? 0 : piece.offset - 1;
    const std::optional<std::size_t> got = ReadAt(output, written, from, error);
    ASSERT_TRUE(got.has_value());
    // The last piece ends with the file: its read asks for 4098 bytes and can get only 4097, so
    // the buffer is cut to what was read.
    written.resize(*got);
    const std::vector<std::uint8_t> original = Pattern(piece.length, static_cast<unsigned>(index));
    for (std::size_t at = 0; at < piece.length; ++at) {
      ASSERT_EQ(written[static_cast<std::size_t>(piece.offset - from) + at], ReverseBits(original[at]))
          << "piece " << index << " byte " << at;
    }
    if (from != piece.offset) {
      EXPECT_EQ(written.front(), 0);
    }
    // After the last piece there is no hole, and the last byte read belongs to the piece itself.
    if (piece.offset + piece.length < length) {
      EXPECT_EQ(written.back(), 0);
    }
  }
  struct stat status {};
  ASSERT_EQ(fstat(output.Get(), &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), length);
  // The data comes to a little over 3 MiB, so 16 MiB leaves room for rounding, while writing out
  // the holes would allocate close to 1 GiB.
  EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 16 * kMiB) << "the holes were written";
}

TEST(FillKeepingHoles, InputCutShortInAHoleIsAShortInput) {
  // The input ends at 8 MiB but is treated as 16 MiB long. Its ranges are the piece at the start
  // and, since everything past the end is reported as data, 8 MiB to 16 MiB. Reading that second
  // range finds no bytes, which gives kInputShort; had it been taken for a hole, the missing half
  // would have passed as zeros.
  const SparseFile input(8 * kMiB, {{0, 4 * kKiB}});
  SPARSE_OR_SKIP(input);
  const FileHandle output = UnnamedFile();
  ASSERT_TRUE(output.IsOpen());
  int error = 0;
  std::optional<MappedOutput> mapped = MappedOutput::Map(output, 16 * kMiB, error);
  if (!mapped) GTEST_SKIP() << "no mapped output in " << TemporaryDirectory() << " on this file system";
  const std::atomic<bool> stop{false};
  EXPECT_EQ(FillKeepingHoles(*mapped, input.Handle(), DataRanges(input.Handle(), 16 * kMiB), 0, 16 * kMiB,
                             65536, ReverseInPlace, stop),
            FillOutcome::kInputShort);
}

}  // namespace
}  // namespace torvexa
