// Sparse inputs end to end. Every way of writing an output gives the exact bytes; a new output,
// or one that replaces the old file, keeps the input's holes as holes, so that it costs its
// data and not its length; an output written over in place or through a descriptor gets zeros
// over whatever it held. Sparse files past 2 GiB and 4 GiB make the large-file cases cheap, on
// 32-bit builds as well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB << 10;
constexpr std::uint64_t kGiB = kMiB << 10;

constexpr const char* kPosixOnly = "these cases use POSIX sparse files, users and descriptors";

// Data at an offset of a sparse file; the rest of the file is holes.
struct Piece {
  std::uint64_t offset;
  std::string bytes;
};

struct Layout {
  const char* name;
  std::uint64_t length;
  std::vector<Piece> pieces;
};

std::uint64_t DataBytes(const Layout& layout) {
  std::uint64_t total = 0;
  for (const Piece& piece : layout.pieces) total += piece.bytes.size();
  return total;
}

bool MakeSparseFile(const std::string& path, const Layout& layout) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return false;
  bool made = ftruncate(file, static_cast<off_t>(layout.length)) == 0;
  for (const Piece& piece : layout.pieces) {
    made = made && pwrite(file, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.offset)) ==
                       static_cast<ssize_t>(piece.bytes.size());
  }
  return close(file) == 0 && made;
}

std::uint64_t AllocatedBytes(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

std::uint64_t LengthOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

// `length` bytes of the file from `offset`, as far as it reaches.
std::string ReadRange(const std::string& path, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return "(cannot open)";
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got =
        pread(file, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(file);
  bytes.resize(filled);
  return bytes;
}

// What `layout`'s file holds from `offset` on, `length` bytes of it, reversed when `reversed`.
std::string ContentOf(const Layout& layout, std::uint64_t offset, std::size_t length, bool reversed) {
  std::string bytes(length, '\0');
  for (const Piece& piece : layout.pieces) {
    const std::uint64_t begin = std::max(offset, piece.offset);
    const std::uint64_t end = std::min(offset + length, piece.offset + piece.bytes.size());
    for (std::uint64_t at = begin; at < end; ++at)
      bytes[static_cast<std::size_t>(at - offset)] = piece.bytes[static_cast<std::size_t>(at - piece.offset)];
  }
  return reversed ? ReferenceReverse(bytes) : bytes;
}

// The build tree's copy of the tool that maps every output it can. TORVEXA_TEST_FORCED_MAPPING
// names that copy of another build, such as a 32-bit one, which then runs through
// TORVEXA_TEST_LAUNCHER (qemu-i386) as the tool under test does.
std::vector<std::string> ForcedMappingCommand() {
  const char* named = std::getenv("TORVEXA_TEST_FORCED_MAPPING");
  if (named == nullptr || *named == '\0') return {TORVEXA_FORCED_MAPPING_BINARY};
  std::vector<std::string> command;
  if (!ToolLauncher().empty()) command.push_back(ToolLauncher());
  command.emplace_back(named);
  return command;
}

// True where a file system of `directory` stores a file of holes in a few blocks.
bool HolesKeptIn(const ScratchDirectory& scratch) {
  const std::string probe = scratch / "holes-probe";
  const bool kept =
      MakeSparseFile(probe, {"probe", 64 * kMiB, {{kMiB, "x"}}}) && AllocatedBytes(probe) < kMiB;
  unlink(probe.c_str());
  return kept;
}

// A sparse file both ends of which are holes, with pieces of every alignment and one longer
// than a block of the overlapped stream.
Layout HolesAtBothEnds() {
  return {"HolesAtBothEnds",
          48 * kMiB,
          {{kMiB + 100, SampleBytes(3000, 1)},
           {2 * kMiB, SampleBytes(64 * kKiB, 2)},
           {20 * kMiB + 4 * kKiB, SampleBytes(9 * kMiB, 3)},
           {40 * kMiB - 1, SampleBytes(2, 4)}}};
}

// A sparse file that starts and ends with data.
Layout DataAtBothEnds() {
  return {
      "DataAtBothEnds",
      40 * kMiB + 5000,
      {{0, SampleBytes(4096, 5)}, {16 * kMiB, SampleBytes(100000, 6)}, {40 * kMiB, SampleBytes(5000, 7)}}};
}

// No holes at all: the plain stream, which reads at the input's position.
Layout NoHoles() { return {"NoHoles", 12 * kMiB + 3, {{0, SampleBytes(12 * kMiB + 3, 8)}}}; }

// ---------------------------------------------------------------------------------------------
// A new output, or one that replaces the old file, keeps the holes.

struct KeptCase {
  const char* name;
  bool inPlace;
  bool existingOutput;
  bool mapped;  // through the build tree's copy that maps every output it can
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class HolesKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(HolesKept, OutputHasTheExactBytesAndCostsItsData) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const KeptCase& c = GetParam();
  for (const Layout& layout : {HolesAtBothEnds(), DataAtBothEnds(), NoHoles()}) {
    SCOPED_TRACE(layout.name);
    const ScratchDirectory scratch;
    if (!HolesKeptIn(scratch)) GTEST_SKIP() << "the file system of " << scratch.Path() << " keeps no holes";
    ASSERT_TRUE(MakeSparseFile(scratch / "in.bin", layout));
    if (c.existingOutput)
      scratch.Write("out.bin", SampleBytes(static_cast<std::size_t>(layout.length / 2) + 12345, 9));
    ToolOptions options{.arguments = c.inPlace ? std::vector<std::string>{"in.bin"}
                                               : std::vector<std::string>{"in.bin", "out.bin"},
                        .workingDirectory = scratch.Path(),
                        .separateErrors = true};
    if (c.mapped) {
      options.command = ForcedMappingCommand();
      options.environment = {"TORVEXA_MAPPING=mapped", "TORVEXA_MAPPING_THREADS=3"};
    }
    const ToolResult result = RunTool(options);
    ASSERT_EQ(result.exitStatus, 0) << result.console << result.errors;
    EXPECT_EQ(result.errors.find("mapped") != std::string::npos, c.mapped) << result.errors;
    const std::string output = scratch / (c.inPlace ? "in.bin" : "out.bin");
    ASSERT_EQ(LengthOf(output), layout.length);
    EXPECT_TRUE(ReadRange(output, 0, static_cast<std::size_t>(layout.length)) ==
                ContentOf(layout, 0, static_cast<std::size_t>(layout.length), true))
        << "the output's bytes differ";
    EXPECT_LE(AllocatedBytes(output), DataBytes(layout) + layout.length / 8) << "the holes were written";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, HolesKept,
                         ::testing::Values(KeptCase{"NewOutput", false, false, false},
                                           KeptCase{"ReplacedOutput", false, true, false},
                                           KeptCase{"InPlace", true, false, false},
                                           KeptCase{"MappedNewOutput", false, false, true},
                                           KeptCase{"MappedInPlace", true, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// An output that keeps its inode or is written through a descriptor gets zeros over its old
// bytes where the input has holes.

// The user may write the output but not create a file beside it: it is written over in place.
TEST(HolesWrittenOver, OverwrittenOutputGetsZerosOverItsOldBytes) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const Layout layout = HolesAtBothEnds();
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "two files");
    const ScratchDirectory scratch;
    const ScratchDirectory backups;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    backups.MakeDirectory("tmp", 0700);
    ASSERT_EQ(chown((backups / "tmp").c_str(), *user, *user), 0);
    ASSERT_EQ(chmod(backups.Path().c_str(), 0755), 0);
    ASSERT_TRUE(MakeSparseFile(scratch / "in.bin", layout));
    if (inPlace) {
      ASSERT_EQ(rename((scratch / "in.bin").c_str(), (scratch / "out.bin").c_str()), 0);
    } else {
      // Old bytes everywhere, none of them zero, a little longer than the new content.
      std::string old(static_cast<std::size_t>(layout.length) + 777, '\xA5');
      scratch.Write("out.bin", old);
    }
    ASSERT_EQ(chown((scratch / "out.bin").c_str(), *user, *user), 0);
    const ino_t inode = scratch.Status("out.bin").st_ino;
    const ToolResult result = RunTool({.arguments = inPlace ? std::vector<std::string>{"out.bin"}
                                                            : std::vector<std::string>{"in.bin", "out.bin"},
                                       .environment = {"TMPDIR=" + backups / "tmp"},
                                       .workingDirectory = scratch.Path(),
                                       .runAsUser = user,
                                       .separateErrors = true});
    ASSERT_EQ(result.exitStatus, 0) << result.console << result.errors;
    EXPECT_EQ(scratch.Status("out.bin").st_ino, inode) << "the output was replaced, not written over";
    ASSERT_EQ(LengthOf(scratch / "out.bin"), layout.length);
    EXPECT_TRUE(ReadRange(scratch / "out.bin", 0, static_cast<std::size_t>(layout.length)) ==
                ContentOf(layout, 0, static_cast<std::size_t>(layout.length), true))
        << "old bytes were left where the input has holes";
  }
}

// A descriptor that leads to a file of old bytes, and a pipe: both get every zero.
TEST(HolesWrittenOver, DescriptorOutputsGetEveryZero) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const Layout layout = HolesAtBothEnds();
  const std::string expected = ContentOf(layout, 0, static_cast<std::size_t>(layout.length), true);
  const ScratchDirectory scratch;
  ASSERT_TRUE(MakeSparseFile(scratch / "in.bin", layout));

  scratch.Write("log", std::string(static_cast<std::size_t>(layout.length), '\x5A'));
  const int file = open((scratch / "log").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const ToolResult written = RunTool({.arguments = {"in.bin", "/dev/fd/7"},
                                      .workingDirectory = scratch.Path(),
                                      .descriptors = {{7, file}},
                                      .separateErrors = true});
  close(file);
  ASSERT_EQ(written.exitStatus, 0) << written.console << written.errors;
  EXPECT_TRUE(scratch.Read("log") == expected) << "old bytes were left where the input has holes";

  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::string landed;
  ToolResult piped;
  {
    ToolProcess tool({.arguments = {"in.bin", "/dev/fd/7"},
                      .workingDirectory = scratch.Path(),
                      .descriptors = {{7, ends[1]}},
                      .separateErrors = true});
    close(ends[1]);
    std::vector<char> block(1 << 16);
    for (ssize_t got = 0; (got = read(ends[0], block.data(), block.size())) > 0;)
      landed.append(block.data(), static_cast<std::size_t>(got));
    close(ends[0]);
    piped = tool.Wait();
  }
  ASSERT_EQ(piped.exitStatus, 0) << piped.console << piped.errors;
  EXPECT_EQ(landed.size(), expected.size());
  EXPECT_TRUE(landed == expected) << "the pipe did not get the zeros of the holes";
}

// ---------------------------------------------------------------------------------------------
// Files past 2 GiB and 4 GiB, the offsets a 32-bit build gets wrong first.

// The bytes around each place of `checked` (at least 32 KiB into the file), in `path`, as
// `layout` reversed (or not) holds them.
void ExpectBytesAround(const std::string& path, const Layout& layout,
                       const std::vector<std::uint64_t>& checked, bool reversed) {
  constexpr std::size_t kAround = 64 * kKiB;
  for (const std::uint64_t place : checked) {
    const std::uint64_t from = place - kAround / 2;
    EXPECT_TRUE(ReadRange(path, from, kAround) == ContentOf(layout, from, kAround, reversed))
        << "the bytes around " << place << " differ";
  }
}

Layout PastFourGibibytes() {
  const std::uint64_t length = 4 * kGiB + 600 * kMiB;
  return {"PastFourGibibytes",
          length,
          {{0, SampleBytes(4096, 11)},
           {2 * kGiB - 3000, SampleBytes(6000, 12)},
           {4 * kGiB - 3000, SampleBytes(6000, 13)},
           {4 * kGiB + 100 * kMiB, SampleBytes(kMiB, 14)},
           {length - 5000, SampleBytes(5000, 15)}}};
}

TEST(LargeFiles, SparseFilePastFourGibibytesWithTwoNamesAndInPlace) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  if (!HolesKeptIn(scratch))
    GTEST_SKIP() << "the file system of " << scratch.Path() << " keeps no holes: the file would take 4.6 GiB";
  const Layout layout = PastFourGibibytes();
  const std::vector<std::uint64_t> checked = {2 * kGiB, 4 * kGiB, 4 * kGiB + 100 * kMiB,
                                              layout.length - 32 * kKiB};
  ASSERT_TRUE(MakeSparseFile(scratch / "in.bin", layout));

  const ToolResult twoNames = RunTool(
      {.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path(), .separateErrors = true});
  ASSERT_EQ(twoNames.exitStatus, 0) << twoNames.console << twoNames.errors;
  ASSERT_EQ(LengthOf(scratch / "out.bin"), layout.length);
  ExpectBytesAround(scratch / "out.bin", layout, checked, true);
  EXPECT_LE(AllocatedBytes(scratch / "out.bin"), DataBytes(layout) + 64 * kMiB) << "the holes were written";

  const ToolResult inPlace =
      RunTool({.arguments = {"out.bin"}, .workingDirectory = scratch.Path(), .separateErrors = true});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.console << inPlace.errors;
  ASSERT_EQ(LengthOf(scratch / "out.bin"), layout.length);
  ExpectBytesAround(scratch / "out.bin", layout, checked, false);
  EXPECT_LE(AllocatedBytes(scratch / "out.bin"), DataBytes(layout) + 64 * kMiB) << "the holes were written";
}

// Past 3 GiB, more than a 32-bit process can map at once, and past 4 GiB, more than it can
// address: the mapped fill goes a window at a time there, and maps the file whole where the
// address space has room.
class MappedFillPast : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(MappedFillPast, GibibytesOnTmpfs) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "the mapped fill is Linux code; the Windows build streams every output";
  const std::string tmpfs = TmpfsDirectory();
  if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs in TMPDIR or /dev/shm to map the output on";
  const std::string directory = tmpfs + "/torvexa-mapped-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      unlink((path + "/in.bin").c_str());
      unlink((path + "/out.bin").c_str());
      rmdir(path.c_str());
    }
  } cleanup{directory};
  const std::uint64_t length = GetParam();
  // A long piece across 2 GiB crosses many windows; the others lie in each thread's range. Past
  // 4 GiB, qemu-user maps a 32-bit process's windows 4 GiB too low: the piece at 4 GiB + 3 MiB
  // would land at 3 MiB, a hole.
  Layout layout{"PastTheAddressSpace",
                length,
                {{4096, SampleBytes(4096, 21)},
                 {2 * kGiB - 40 * kMiB - 1234, SampleBytes(80 * kMiB, 22)},
                 {3 * kGiB + 3, SampleBytes(70000, 23)},
                 {length - 4096, SampleBytes(4096, 24)}}};
  std::vector<std::uint64_t> checked = {
      32 * kKiB,    3 * kMiB,          2 * kGiB - 40 * kMiB, 2 * kGiB, 2 * kGiB + 40 * kMiB - 2000,
      3 * kGiB + 3, length - 32 * kKiB};
  if (length > 4 * kGiB + 4 * kMiB) {
    layout.pieces.push_back({4 * kGiB + 3 * kMiB - 3000, SampleBytes(70000, 25)});
    checked.push_back(4 * kGiB + 3 * kMiB);
  }
  ASSERT_TRUE(MakeSparseFile(directory + "/in.bin", layout));
  const ToolResult result = RunTool({.arguments = {"in.bin", "out.bin"},
                                     .command = ForcedMappingCommand(),
                                     .environment = {"TORVEXA_MAPPING=mapped", "TORVEXA_MAPPING_THREADS=2"},
                                     .workingDirectory = directory,
                                     .separateErrors = true});
  ASSERT_EQ(result.exitStatus, 0) << result.console << result.errors;
  EXPECT_NE(result.errors.find("mapped, 2 threads"), std::string::npos) << "not mapped: " << result.errors;
  const std::string output = directory + "/out.bin";
  ASSERT_EQ(LengthOf(output), length);
  ExpectBytesAround(output, layout, checked, true);
  const std::uint64_t piece = 2 * kGiB - 40 * kMiB - 1234;
  EXPECT_TRUE(ReadRange(output, piece, 80 * kMiB) == ContentOf(layout, piece, 80 * kMiB, true))
      << "the long piece differs";
  EXPECT_LE(AllocatedBytes(output), DataBytes(layout) + 16 * kMiB) << "the holes were written";
}

INSTANTIATE_TEST_SUITE_P(Lengths, MappedFillPast,
                         ::testing::Values(3 * kGiB + 512 * kMiB, 4 * kGiB + 512 * kMiB),
                         [](const auto& param) { return std::to_string(param.param >> 20) + "MiB"; });

}  // namespace
}  // namespace torvexa::testing
