// The mapped fill of a new output, end to end: torvexa_forced_mapping, the tool's own entry point
// with the way of filling named by TORVEXA_MAPPING, and the tool itself on inputs large enough
// to be mapped, on real files, pipes and file systems that run out of room under the mapping.
// A page that cannot be provided ends the run with its write error, never with SIGBUS, and
// leaves the output as it was.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.hpp"
#include "reversal/output_mode.hpp"
#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/process_files.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/signal_launchers.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

constexpr const char* kForcedModule = "torvexa_forced_mapping";
constexpr const char* kNativeOnly = "the mapped fill is Linux code; the Windows build streams every output";

// How a case runs the tool: the forced copy with a thread count, or the tool itself.
struct Runner {
  const char* name;
  bool forced;
  unsigned threads;  // with forced: TORVEXA_MAPPING_THREADS, 0 for the tool's own count
};

void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.name; }

ToolOptions OptionsFor(const Runner& runner, const ScratchDirectory& scratch,
                       std::vector<std::string> arguments) {
  ToolOptions options{
      .arguments = std::move(arguments), .workingDirectory = scratch.Path(), .separateErrors = true};
  if (runner.forced) {
    options.command = {TORVEXA_FORCED_MAPPING_BINARY};
    options.environment = {"TORVEXA_MAPPING=mapped",
                           "TORVEXA_MAPPING_THREADS=" + std::to_string(runner.threads)};
  }
  return options;
}

std::string MappedLine(unsigned threads) {
  if (threads == 0) threads = std::min(UsableCores(), kMostMappingThreads);
  return "torvexa_forced_mapping: mapped, " + std::to_string(threads) + " threads\n";
}

// Exit status 1 and the report of a write error after `before`, from whichever binary ran.
void ExpectWriteError(const ToolResult& result, const Runner& runner, const std::string& before) {
  EXPECT_FALSE(result.signal) << "ended by signal " << result.signal.value_or(0);
  EXPECT_EQ(result.exitStatus, 1);
  const std::optional<Report> report =
      FindReport(result.console, runner.forced ? std::string(kForcedModule) : ToolModuleName());
  ASSERT_TRUE(report) << "no error report in: " << result.console << result.errors;
  EXPECT_EQ(report->before, before);
  EXPECT_EQ(report->className, "EWriteError");
  EXPECT_EQ(report->message, "Stream write error.");
}

struct ContentCase {
  const char* name;
  std::size_t length;
  unsigned threads;
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class MappedContent : public ::testing::TestWithParam<ContentCase> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  }
};

TEST_P(MappedContent, NewOutputAndRewriteInPlaceGiveTheReferenceBytes) {
  const ContentCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(c.length, static_cast<unsigned>(c.length % 1000) + 5);
  scratch.Write("in.bin", original);
  const Runner runner{"forced", true, c.threads};

  ToolOptions forward = OptionsFor(runner, scratch, {"in.bin", "out.bin"});
  forward.umask = 027;
  const ToolResult made = RunTool(forward);
  EXPECT_EQ(made.exitStatus, 0) << made.console;
  EXPECT_EQ(made.console, kGreeting);
  EXPECT_EQ(made.errors, MappedLine(c.threads));
  const std::optional<std::string> reversed = scratch.Read("out.bin");
  ASSERT_TRUE(reversed);
  ASSERT_EQ(reversed->size(), original.size());
  EXPECT_TRUE(*reversed == ReferenceReverse(original)) << "out.bin is not the reference";
  EXPECT_EQ(scratch.Status("out.bin").st_mode & 07777, 0640U) << "a new output takes 0666 less the umask";

  const ToolResult back = RunTool(OptionsFor(runner, scratch, {"out.bin"}));
  EXPECT_EQ(back.exitStatus, 0) << back.console;
  EXPECT_EQ(back.console, kGreeting + OverwriteNotice("out.bin"));
  EXPECT_EQ(back.errors, MappedLine(c.threads));
  EXPECT_TRUE(scratch.Read("out.bin") == original) << "reversing twice did not give the original back";
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MappedContent,
    // Shorter than a page, than one thread's range, ranges that end inside a page, more threads
    // than ranges of 2 MiB, and the tool's own thread count at its smallest mapped length.
    ::testing::Values(ContentCase{"OneByteOneThread", 1, 1}, ContentCase{"UnderAPageThreeThreads", 4099, 3},
                      ContentCase{"ThreeMiBAndOneByteEightThreads", (3 << 20) + 1, 8},
                      ContentCase{"NineMiBUnevenFiveThreads", (9 << 20) + 4097, 5},
                      ContentCase{"BlockPlusOneSevenThreads", (256 << 10) + 1, 7},
                      ContentCase{"SmallestMappedInputOwnCount",
                                  static_cast<std::size_t>(kSmallestMappedInput) + 513, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MappedReplace, ExistingOutputIsReplacedWithItsPermissions) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(5 << 20, 17);
  scratch.Write("in.bin", original);
  scratch.Write("out.bin", "old content", 0604);
  const ino_t oldInode = scratch.Status("out.bin").st_ino;

  const ToolResult result = RunTool(OptionsFor({"forced", true, 4}, scratch, {"in.bin", "out.bin"}));

  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(result.errors, MappedLine(4));
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(original));
  EXPECT_EQ(scratch.Status("out.bin").st_mode & 07777, 0604U);
  EXPECT_NE(scratch.Status("out.bin").st_ino, oldInode);
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

// The tool itself on an input it maps wherever the processors allow: the same bytes every way.
TEST(MappedReplace, ToolGivesTheReferenceBytesForALargeInput) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(static_cast<std::size_t>(kSmallestMappedInput) + 4097, 23);
  scratch.Write("in.bin", original);
  scratch.Write("old.bin", "old content");

  EXPECT_EQ(RunTool({.arguments = {"in.bin", "new.bin"}, .workingDirectory = scratch.Path()}).exitStatus, 0);
  EXPECT_EQ(RunTool({.arguments = {"in.bin", "old.bin"}, .workingDirectory = scratch.Path()}).exitStatus, 0);
  EXPECT_TRUE(scratch.Read("new.bin") == ReferenceReverse(original)) << "new.bin is not the reference";
  EXPECT_TRUE(scratch.Read("old.bin") == ReferenceReverse(original)) << "old.bin is not the reference";
  EXPECT_EQ(RunTool({.arguments = {"new.bin"}, .workingDirectory = scratch.Path()}).exitStatus, 0);
  EXPECT_TRUE(scratch.Read("new.bin") == original) << "reversing twice did not give the original back";
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "new.bin", "old.bin"}));
}

// The resident set of a mapped run counts the output's pages while they are mapped; each thread
// lets go of the pieces it has filled, so it stays a few pieces' worth, far below the output's
// size, however large the output.
TEST(MappedMemory, ResidentSetStaysFarBelowTheOutputsSize) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  if (access("/usr/bin/time", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/time (GNU time) to report the peak resident set";
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(std::size_t{128} << 20, 41);
  scratch.Write("in.bin", original);
  ToolOptions options = OptionsFor({"forced", true, 8}, scratch, {"in.bin", "out.bin"});
  options.command.insert(options.command.begin(), {"/usr/bin/time", "-f", "%M", "-o", "peak"});

  const ToolResult result = RunTool(options);

  EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors, MappedLine(8));
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(original)) << "out.bin is not the reference";
  const std::optional<std::string> peakKib = scratch.Read("peak");
  ASSERT_TRUE(peakKib) << "GNU time wrote no report";
  EXPECT_LT(std::stoul(*peakKib), 64UL << 10) << "the peak resident set, in KiB, of a run on 128 MiB";
}

struct StreamedCase {
  const char* name;
  const char* shell;  // the line a shell runs, with the forced tool as $0
  std::vector<std::string> arguments;
  const char* result;  // the file that receives the reversed bytes; null for none
};

void PrintTo(const StreamedCase& c, std::ostream* out) { *out << c.name; }

class MappedNever : public ::testing::TestWithParam<StreamedCase> {};

// What cannot be mapped is streamed even when mapping is forced: a pipe has no length, and an
// output that is not a new unnamed file may be reached by others while it is written.
TEST_P(MappedNever, StreamsWhatCannotBeMapped) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const StreamedCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(3 << 20, 29);
  scratch.Write("in.bin", original);
  ToolOptions options = OptionsFor({"forced", true, 4}, scratch, c.arguments);
  options.command = {"/bin/sh", "-c", c.shell, TORVEXA_FORCED_MAPPING_BINARY};

  const ToolResult result = RunTool(options);

  EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors.find(kForcedModule), std::string::npos) << result.errors;
  if (c.result != nullptr) {
    EXPECT_TRUE(scratch.Read(c.result) == ReferenceReverse(original)) << c.result;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MappedNever,
    ::testing::Values(
        StreamedCase{"PipeAsInput", "cat in.bin | exec \"$0\" \"$@\"", {"/dev/stdin", "out.bin"}, "out.bin"},
        StreamedCase{
            "StandardOutputAsOutput", "exec \"$0\" \"$@\" >out.bin", {"in.bin", "/dev/stdout"}, "out.bin"},
        StreamedCase{"DeviceAsOutput", "exec \"$0\" \"$@\"", {"in.bin", "/dev/null"}, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// The runners of the safety cases: the forced copy with one thread and with several, and the
// tool itself on an input large enough to map, which it maps where the processors and the file
// system make that pay and streams elsewhere.
const Runner kRunners[] = {{"ForcedOneThread", true, 1}, {"ForcedFourThreads", true, 4}, {"Tool", false, 0}};

std::size_t InputLengthFor(const Runner& runner) {
  return runner.forced ? std::size_t{16} << 20 : static_cast<std::size_t>(kSmallestMappedInput) + 4097;
}

class MappedFullDisk : public ::testing::TestWithParam<Runner> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  }
};

TEST_P(MappedFullDisk, FileSizeLimitKeepsEveryOutputAsItWas) {
  const Runner& runner = GetParam();
  struct Way {
    std::vector<std::string> arguments;
    std::string before;
  };
  const Way ways[] = {{{"data.bin", "new.bin"}, kGreeting},
                      {{"data.bin", "out.bin"}, kGreeting},
                      {{"data.bin"}, kGreeting + OverwriteNotice("data.bin")}};
  for (const Way& way : ways) {
    const ScratchDirectory scratch;
    const std::string original = SampleBytes(InputLengthFor(runner), 31);
    scratch.Write("data.bin", original);
    scratch.Write("out.bin", "old content");
    ToolOptions options = OptionsFor(runner, scratch, way.arguments);
    options.fileSizeLimit = 1 << 20;

    const ToolResult result = RunTool(options);

    ExpectWriteError(result, runner, way.before);
    EXPECT_TRUE(scratch.Read("data.bin") == original) << "the input changed";
    EXPECT_EQ(scratch.Read("out.bin"), "old content");
    EXPECT_EQ(scratch.Entries(), (Names{"data.bin", "out.bin"})) << way.arguments.back();
  }
}

// A file system of its own, mounted for one test and gone after it.
class Mount {
 public:
  Mount(const ScratchDirectory& scratch, const std::string& name) : path_(scratch / name) {
    std::filesystem::create_directory(path_);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }

  bool Tmpfs(const std::string& size) {
    mounted_ = mount("torvexa-test", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    return mounted_;
  }

  // An ext4 image of `mebibytes` in `image`, mounted through a loop device.
  bool Ext4(const std::string& image, int mebibytes) {
    const std::string make = "truncate -s " + std::to_string(mebibytes) + "M '" + image +
                             "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                             image + "' '" + path_ + "' 2>/dev/null";
    mounted_ = std::system(make.c_str()) == 0;
    return mounted_;
  }

  [[nodiscard]] const std::string& Path() const { return path_; }

  [[nodiscard]] std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.insert(entry.path().filename());
    names.erase("lost+found");
    return names;
  }

  // The free blocks once the file system has written what it holds back, which a sync asks for.
  [[nodiscard]] fsblkcnt_t SyncedFreeBlocks() const {
    const int directory = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      static_cast<void>(syncfs(directory));
      close(directory);
    }
    struct statvfs status {};
    return statvfs(path_.c_str(), &status) == 0 ? status.f_bfree : 0;
  }

  // The synced free blocks once `expected` are free again, or after 30 seconds what is free then:
  // ext4 gives a removed file's blocks back only once its journal has committed the removal, and
  // on a busy machine that may come a while after the run that removed it has ended.
  [[nodiscard]] fsblkcnt_t FreeBlocksOnceBackTo(fsblkcnt_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const fsblkcnt_t free = SyncedFreeBlocks();
      if (free >= expected || std::chrono::steady_clock::now() >= deadline) return free;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0) << path;
  ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(close(file), 0);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

// Runs each way of writing an output on the mounted file system `small`, which cannot hold the
// new content: every one ends with the write error and leaves `small` as it found it.
void ExpectNoRoomLeavesEverythingAsItWas(const Runner& runner, const ScratchDirectory& scratch,
                                         const Mount& small) {
  const std::string original = SampleBytes(InputLengthFor(runner), 37);
  scratch.Write("data.bin", original);
  WriteFile(small.Path() + "/old.bin", "old content");
  const Names entries = small.Entries();
  const fsblkcnt_t freeBefore = small.SyncedFreeBlocks();
  for (const char* output : {"new.bin", "old.bin"}) {
    const ToolResult result = RunTool(OptionsFor(runner, scratch, {"data.bin", small.Path() + "/" + output}));
    ExpectWriteError(result, runner, kGreeting);
    EXPECT_EQ(small.Entries(), entries) << output;
    EXPECT_EQ(ReadFile(small.Path() + "/old.bin"), "old content");
    EXPECT_EQ(small.FreeBlocksOnceBackTo(freeBefore), freeBefore)
        << "the unpublished content still holds space";
  }
  EXPECT_TRUE(scratch.Read("data.bin") == original) << "the input changed";
}

TEST_P(MappedFullDisk, NearlyFullTmpfsIsAWriteErrorNotABusError) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs of its own";
  const ScratchDirectory scratch;
  Mount small(scratch, "small");
  ASSERT_TRUE(small.Tmpfs("8m")) << "mounting a tmpfs failed";
  // Room left for a few MiB: the first pages fill, later ones cannot be provided.
  WriteFile(small.Path() + "/filler.bin", SampleBytes(3 << 20, 41));
  ExpectNoRoomLeavesEverythingAsItWas(GetParam(), scratch, small);
}

TEST_P(MappedFullDisk, SmallExt4WithDelayedAllocationIsAWriteError) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a loop device";
  const ScratchDirectory scratch;
  Mount small(scratch, "small");
  if (!small.Ext4(scratch / "ext4.img", 12))
    GTEST_SKIP() << "no ext4 on a loop device here (mkfs.ext4 from e2fsprogs, and loop devices, are needed)";
  ExpectNoRoomLeavesEverythingAsItWas(GetParam(), scratch, small);
}

INSTANTIATE_TEST_SUITE_P(Runners, MappedFullDisk, ::testing::ValuesIn(kRunners),
                         [](const auto& param) { return std::string(param.param.name); });

// A limit on the address space (`ulimit -v`) that leaves the threads of the fill no room for a
// window, whole or a chunk of it: what could not be mapped is streamed into the same new file,
// and the run gives the exact bytes.
struct AddressLimitCase {
  const char* name;
  std::size_t length;
  rlim_t limitKib;
};

void PrintTo(const AddressLimitCase& c, std::ostream* out) { *out << c.name; }

// ReferenceReverse of every byte through a table of its 256 values: spelt out bit by bit for
// each, a few hundred MiB would take the test seconds.
std::string ReversedByTable(std::string bytes) {
  std::array<char, 256> table{};
  for (unsigned value = 0; value < table.size(); ++value)
    table[value] = static_cast<char>(ReferenceReverse(static_cast<std::uint8_t>(value)));
  for (char& byte : bytes) byte = table[static_cast<std::uint8_t>(byte)];
  return bytes;
}

class MappedAddressLimit : public ::testing::TestWithParam<AddressLimitCase> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build reserves terabytes of address space at its start";
#endif
  }
};

TEST_P(MappedAddressLimit, NoRoomForAWindowStreamsTheRestIntoTheSameFile) {
  const AddressLimitCase& c = GetParam();
  const std::string tmpfs = TmpfsDirectory();
  if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs in TMPDIR or /dev/shm to map the output on";
  const ScratchDirectory scratch(tmpfs);
  const std::string original = SampleBytes(c.length, static_cast<unsigned>(c.limitKib % 1000) + 3);
  WriteFile(scratch / "in.bin", original);
  // Eight threads, whose stacks take most of the room, whatever the processors.
  ToolOptions options = OptionsFor({"forced", true, 8}, scratch, {"in.bin", "out.bin"});
  options.addressSpaceLimit = c.limitKib << 10;

  const ToolResult result = RunTool(options);

  EXPECT_FALSE(result.signal) << "ended by signal " << result.signal.value_or(0);
  EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_EQ(result.errors, MappedLine(8));
  EXPECT_TRUE(ReadFile(scratch / "out.bin") == ReversedByTable(original)) << "out.bin is not the reference";
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MappedAddressLimit,
    ::testing::Values(AddressLimitCase{"SixtyFourMiBUnder25000KiB", std::size_t{64} << 20, 25000},
                      AddressLimitCase{"SixtyFourMiBUnder40000KiB", std::size_t{64} << 20, 40000},
                      AddressLimitCase{"SixtyFourMiBUnder60000KiB", std::size_t{64} << 20, 60000},
                      AddressLimitCase{"ThreeHundredTwentyMiBUnder25000KiB", std::size_t{320} << 20, 25000},
                      AddressLimitCase{"ThreeHundredTwentyMiBUnder30000KiB", std::size_t{320} << 20, 30000},
                      AddressLimitCase{"ThreeHundredTwentyMiBUnder40000KiB", std::size_t{320} << 20, 40000}),
    [](const auto& param) { return std::string(param.param.name); });

// Under the same limit, a file system that cannot hold the new content is still a write error,
// whether the fill met it through a window or through the stream that wrote what it could not
// map, and leaves the file system as it was.
TEST(MappedAddressLimitNoRoom, FullTmpfsIsStillAWriteError) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build reserves terabytes of address space at its start";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs of its own";
  const ScratchDirectory scratch;
  Mount small(scratch, "small");
  ASSERT_TRUE(small.Tmpfs("8m")) << "mounting a tmpfs failed";
  const std::string original = SampleBytes(std::size_t{64} << 20, 47);
  scratch.Write("data.bin", original);
  const Names entries = small.Entries();
  const fsblkcnt_t freeBefore = small.SyncedFreeBlocks();
  for (const rlim_t limitKib : {rlim_t{25000}, rlim_t{40000}}) {
    ToolOptions options = OptionsFor({"forced", true, 8}, scratch, {"data.bin", small.Path() + "/new.bin"});
    options.addressSpaceLimit = limitKib << 10;
    const ToolResult result = RunTool(options);
    ExpectWriteError(result, {"forced", true, 8}, kGreeting);
    EXPECT_EQ(small.Entries(), entries) << limitKib;
    EXPECT_EQ(small.FreeBlocksOnceBackTo(freeBefore), freeBefore)
        << "the unpublished content still holds space";
  }
  EXPECT_TRUE(scratch.Read("data.bin") == original) << "the input changed";
}

struct ChoiceCase {
  const char* name;
  const char* fileSystem;  // "tmpfs" or "ext4"
  std::size_t length;
  unsigned cores;  // processors the run may use; 0 for all of the test's own
  bool mapped;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

// The first `count` processors this process may use, as taskset takes them.
std::string FirstCores(unsigned count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::string list;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return list;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --count;
  }
  return list;
}

class MappedChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The tool's own choice, seen through the forced copy left to choose: mapped on a file system
// where it pays, for a large input, with three processors or more; streamed otherwise.
TEST_P(MappedChoice, MapsWhereItWasMeasuredFaster) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the file systems the choice depends on";
  const ChoiceCase& c = GetParam();
  const unsigned cores = c.cores != 0 ? c.cores : UsableCores();
  if (UsableCores() < cores || (c.mapped && cores < kFewestCoresForMapping))
    GTEST_SKIP() << "this test may use " << UsableCores() << " processors only";
  const ScratchDirectory scratch;
  Mount place(scratch, "place");
  if (std::string(c.fileSystem) == "tmpfs") {
    ASSERT_TRUE(place.Tmpfs("96m")) << "mounting a tmpfs failed";
  } else if (!place.Ext4(scratch / "ext4.img", 96)) {
    GTEST_SKIP() << "no ext4 on a loop device here (mkfs.ext4 from e2fsprogs, and loop devices, are needed)";
  }
  const std::string original = SampleBytes(c.length, 53);
  WriteFile(place.Path() + "/in.bin", original);
  ToolOptions options{.arguments = {"place/in.bin", "place/out.bin"},
                      .command = {"taskset", "-c", FirstCores(cores), TORVEXA_FORCED_MAPPING_BINARY},
                      .environment = {"TORVEXA_MAPPING=chosen"},
                      .workingDirectory = scratch.Path(),
                      .separateErrors = true};

  const ToolResult result = RunTool(options);

  EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors, c.mapped ? MappedLine(std::min(cores, kMostMappingThreads)) : "");
  EXPECT_TRUE(ReadFile(place.Path() + "/out.bin") == ReferenceReverse(original))
      << "out.bin is not the reference";
}

constexpr auto kAtTheSize = static_cast<std::size_t>(kSmallestMappedInput);

INSTANTIATE_TEST_SUITE_P(
    Places, MappedChoice,
    ::testing::Values(ChoiceCase{"TmpfsEveryCore", "tmpfs", kAtTheSize, 0, true},
                      ChoiceCase{"TmpfsFewestCores", "tmpfs", kAtTheSize, kFewestCoresForMapping, true},
                      ChoiceCase{"TmpfsTooFewCores", "tmpfs", kAtTheSize, kFewestCoresForMapping - 1, false},
                      ChoiceCase{"TmpfsJustTooSmall", "tmpfs", kAtTheSize - 1, 0, false},
                      ChoiceCase{"Ext4WritesAsFast", "ext4", kAtTheSize, 0, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The tool's unnamed output, opened through /proc once the fill has given it its length; -1 when
// it cannot be reached within 30 seconds.
int AwaitSizedUnnamedOutput(const ToolProcess& tool, const ScratchDirectory& scratch) {
  const int file = OpenUnnamedFileOf(tool.Pid(), scratch.Path());
  struct stat status {};
  while (file >= 0 && fstat(file, &status) == 0 && status.st_size == 0) std::this_thread::yield();
  return file;
}

// Nobody but the same user or root can reach the unnamed output, through /proc; cut short under
// the fill, its pages vanish under the threads' reads and transforms, and the run still ends
// with its write error and nothing published.
TEST(MappedCut, OutputCutShortUnderTheFillIsAWriteError) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const ScratchDirectory scratch;
  constexpr std::size_t kLength = std::size_t{192} << 20;
  scratch.Write("data.bin", SampleBytes(kLength, 43));
  int cut = 0;
  for (int attempt = 0; attempt < 5 && cut == 0; ++attempt) {
    ToolProcess tool(OptionsFor({"forced", true, 1}, scratch, {"data.bin", "out.bin"}));
    const int file = AwaitSizedUnnamedOutput(tool, scratch);
    ASSERT_GE(file, 0) << "the tool's unnamed file could not be opened through /proc";
    ASSERT_EQ(ftruncate(file, 0), 0);
    close(file);
    const ToolResult result = tool.Wait();
    if (result.exitStatus == 0) {
      // The fill was done before the cut: the published output is whatever the cut left.
      ASSERT_EQ(unlink((scratch / "out.bin").c_str()), 0);
      continue;
    }
    ++cut;
    ExpectWriteError(result, {"forced", true, 1}, kGreeting);
    EXPECT_EQ(scratch.Entries(), (Names{"data.bin"}));
  }
  EXPECT_EQ(cut, 1) << "every fill finished before the output could be cut";
}

// A signal in the middle of a fill, on the main thread or any other, ends the run as the signal
// asks, and the unnamed output goes with the process.
TEST(MappedCut, SignalMidFillLeavesTheOldOutputAndNothingElse) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const ScratchDirectory scratch;
  scratch.Write("data.bin", SampleBytes(std::size_t{192} << 20, 47));
  int ended = 0;
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    scratch.Write("out.bin", "old content");
    ToolProcess tool(OptionsFor({"forced", true, 2}, scratch, {"data.bin", "out.bin"}));
    const int file = AwaitSizedUnnamedOutput(tool, scratch);
    ASSERT_GE(file, 0) << "the tool's unnamed file could not be opened through /proc";
    close(file);
    kill(tool.Pid(), signalNumber);
    const ToolResult result = tool.Wait();

    if (result.exitStatus == 0) {
      // The fill and the publication were done before the signal came: the new content is whole.
      EXPECT_EQ(scratch.Read("out.bin").value_or("").size(), std::size_t{192} << 20) << signalNumber;
    } else {
      ++ended;
      EXPECT_EQ(result.signal, signalNumber);
      EXPECT_EQ(scratch.Read("out.bin"), "old content") << "signal " << signalNumber;
    }
    EXPECT_EQ(scratch.Entries(), (Names{"data.bin", "out.bin"})) << "signal " << signalNumber;
  }
  EXPECT_GT(ended, 0) << "every fill finished before its signal came";
}

// SIGBUS as the caller left it: one another process sends is acted on only at its default. A
// blocked one the kernel would force through on a fault of the mapping, killing the process, so
// with SIGBUS blocked the output is streamed.
enum class BusSignal { kDefault, kIgnored, kBlocked };

struct BusSignalCase {
  const char* name;
  BusSignal state;
  bool mapped;  // the fill is mapped
  bool ends;    // a SIGBUS sent mid-fill ends the run
};

void PrintTo(const BusSignalCase& c, std::ostream* out) { *out << c.name; }

class SentBusSignal : public ::testing::TestWithParam<BusSignalCase> {};

TEST_P(SentBusSignal, IsActedOnOnlyAtItsDefault) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kNativeOnly;
  const BusSignalCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(std::size_t{64} << 20, 53);
  scratch.Write("data.bin", original);
  scratch.Write("out.bin", "old content");
  ToolOptions options = OptionsFor({"forced", true, 2}, scratch, {"data.bin", "out.bin"});
  if (c.state == BusSignal::kIgnored) options.command = IgnoringSignal("BUS", TORVEXA_FORCED_MAPPING_BINARY);
  if (c.state == BusSignal::kBlocked) options.command = BlockingSignal("BUS", TORVEXA_FORCED_MAPPING_BINARY);
  ToolProcess tool(options);
  const int file = AwaitSizedUnnamedOutput(tool, scratch);
  ASSERT_GE(file, 0) << "the tool's unnamed file could not be opened through /proc";
  close(file);
  kill(tool.Pid(), SIGBUS);
  const ToolResult result = tool.Wait();

  if (c.ends && result.signal) {
    EXPECT_EQ(result.signal, SIGBUS);
    EXPECT_EQ(scratch.Read("out.bin"), "old content");
  } else {
    // At its default, a signal that came after the run had ended ends nothing.
    EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal.value_or(0);
    EXPECT_EQ(result.errors.find(MappedLine(2)) != std::string::npos, c.mapped) << result.errors;
    EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(original)) << "out.bin is not the reference";
  }
  EXPECT_EQ(scratch.Entries(), (Names{"data.bin", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Callers, SentBusSignal,
                         ::testing::Values(BusSignalCase{"AtItsDefault", BusSignal::kDefault, true, true},
                                           BusSignalCase{"Ignored", BusSignal::kIgnored, true, false},
                                           BusSignalCase{"Blocked", BusSignal::kBlocked, false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa::testing
