// The tool with the only copy of someone's data: failures, kills, links, permissions, large and
// unusual files. Afterwards the output holds its complete old or complete new content, and no
// temporary file is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/fifo.hpp"
#include "support/process_files.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

// One way to run out of room: `arguments` chooses which file is the output, and `console` is the
// text expected ahead of the error report, which differs because an in-place run also prints its
// overwrite notice.
struct FullDiskCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string console;
};

// Lets a failing case show its short name in the test log instead of a dump of its bytes.
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// Both files are compared after either case, so the one that is not the output also proves
// untouched: `InPlace` must leave out.bin alone, and `ExistingOutput` must leave its input alone.
TEST_P(FullDisk, OutputKeepsItsOldContent) {
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(3 << 20);
  // The old output differs from the input in length as well as in bytes, so neither can pass for
  // the other in the comparisons below.
  const std::string oldOutput = SampleBytes(2 << 20, 9);
  scratch.Write("data.bin", original);
  scratch.Write("out.bin", oldOutput);

  // The limit goes to the tool's run only, after the test has written its own larger files. The
  // result would be 3 MiB and the limit is 1 MiB, so writing fails partway through, when a partial
  // result already exists that must neither be published nor left behind.
  const ToolResult result = RunTool(
      {.arguments = GetParam().arguments, .workingDirectory = scratch.Path(), .fileSizeLimit = 1 << 20});

  ExpectReport(result, GetParam().console, "EWriteError", "Stream write error.");
  EXPECT_EQ(scratch.Read("data.bin"), original);
  EXPECT_EQ(scratch.Read("out.bin"), oldOutput);
  EXPECT_EQ(scratch.Entries(), (Names{"data.bin", "out.bin"}));
}

// In the first case data.bin is both input and output, so keeping its old content means that the
// only copy of the data survives the failed run.
INSTANTIATE_TEST_SUITE_P(
    Outputs, FullDisk,
    ::testing::Values(FullDiskCase{"InPlace", {"data.bin"}, kGreeting + OverwriteNotice("data.bin")},
                      FullDiskCase{"ExistingOutput", {"data.bin", "out.bin"}, kGreeting}),
    [](const auto& param) { return std::string(param.param.name); });

// The FIFO fixes the moment of the signal: as long as the test holds the writing end open, the
// tool finds no end of input and cannot finish, so the signal arrives while the output is
// incomplete.
TEST(Signals, TerminationMidStreamLeavesTheOldOutputAndNoTemporaryFile) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "Unix signals, and a FIFO as input, mean nothing to a Windows program";
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    // Each signal gets a fresh directory, so nothing left by one round can hide or cause a failure
    // in the next.
    const ScratchDirectory scratch;
    MakeFifo(scratch / "in.fifo");
    scratch.Write("out.bin", "old content");
    ToolProcess tool({.arguments = {"in.fifo", "out.bin"}, .workingDirectory = scratch.Path()});
    // The tool must already be running here, because this waits for it to open the FIFO for
    // reading.
    const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");
    // 4 MiB is far more than a pipe buffers by default on Linux, so this returns only after the
    // tool has taken most of it.
    WriteAll(fifo, SampleBytes(4 << 20));

    // Once a block has gone through, the tool holds the new content's file open.
    ASSERT_TRUE(WaitForUnnamedFileIn(tool.Pid(), scratch.Path())) << "no temporary file appeared";
    kill(tool.Pid(), signalNumber);
    const ToolResult result = tool.Wait();
    // Closed only after the run has ended. Closing it before the signal would give the tool its
    // end of input, and it could then complete and publish the output.
    close(fifo);

    // The run has to end by the signal itself, not by an ordinary exit with an error status, so
    // that whoever started the tool can see what stopped it.
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_EQ(scratch.Read("out.bin"), "old content");
    EXPECT_EQ(scratch.Entries(), (Names{"in.fifo", "out.bin"})) << "signal " << signalNumber;
  }
}

// Covers a link to an existing file and a link whose target does not exist yet. In both, the
// result must arrive at the target while the name given on the command line remains a link;
// replacing that name directly would turn it into a regular file and leave the target old or
// absent.
TEST(Links, SymbolicLinkAsOutputStaysALink) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "symbolic links are Unix files here";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(10000);
  scratch.Write("in.bin", data);
  scratch.MakeDirectory("real");
  scratch.Write("real/target.bin", "old");
  ASSERT_EQ(symlink("real/target.bin", (scratch / "link.bin").c_str()), 0);
  // symlink does not check its target, so this succeeds although real/new.bin does not exist; the
  // tool has to create that file through the link.
  ASSERT_EQ(symlink("real/new.bin", (scratch / "dangling.bin").c_str()), 0);

  ASSERT_EQ(RunTool({.arguments = {"in.bin", "link.bin"}, .workingDirectory = scratch.Path()}).exitStatus, 0);
  ASSERT_EQ(RunTool({.arguments = {"in.bin", "dangling.bin"}, .workingDirectory = scratch.Path()}).exitStatus,
            0);

  // `Status` has to describe the link itself for this to hold; a status that followed the link
  // would show the regular file behind it.
  EXPECT_TRUE(S_ISLNK(scratch.Status("link.bin").st_mode));
  EXPECT_TRUE(S_ISLNK(scratch.Status("dangling.bin").st_mode));
  EXPECT_EQ(scratch.Read("real/target.bin"), ReferenceReverse(data));
  EXPECT_EQ(scratch.Read("real/new.bin"), ReferenceReverse(data));
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "real", "link.bin", "dangling.bin"}));
}

TEST(Links, SymbolicLinkRewrittenInPlace) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "symbolic links are Unix files here";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(10000);
  scratch.Write("target.bin", data);
  ASSERT_EQ(symlink("target.bin", (scratch / "link.bin").c_str()), 0);

  const ToolResult result = RunTool({.arguments = {"link.bin"}, .workingDirectory = scratch.Path()});
  // The notice repeats the name as it was given, link.bin, although the bytes that change are
  // those of target.bin.
  EXPECT_EQ(result.console, kGreeting + OverwriteNotice("link.bin"));
  EXPECT_TRUE(S_ISLNK(scratch.Status("link.bin").st_mode));
  EXPECT_EQ(scratch.Read("target.bin"), ReferenceReverse(data));
}

TEST(Permissions, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "Windows files have no mode bits or Unix owner; the read-only attribute is checked with "
                    "the command-line cases";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(1000));
  scratch.Write("private.bin", SampleBytes(1000), 0600);
  scratch.Write("shared.bin", "old", 0664);
  // Every run has umask 027, which takes group write and all rights of others from a newly created
  // file. A kept mode can therefore be told from one that merely came out of file creation.
  const auto run = [&](std::vector<std::string> arguments) {
    return RunTool({.arguments = std::move(arguments), .workingDirectory = scratch.Path(), .umask = 027})
        .exitStatus;
  };
  ASSERT_EQ(run({"private.bin"}), 0);
  ASSERT_EQ(run({"in.bin", "shared.bin"}), 0);
  ASSERT_EQ(run({"in.bin", "new.bin"}), 0);

  // The mask 07777 drops the file type bits from `st_mode` and keeps the permission, set-id and
  // sticky bits.
  EXPECT_EQ(scratch.Status("private.bin").st_mode & 07777, 0600U);
  // Under umask 027 a plain creation with 0664 would give 0640, so 0664 here shows that the mode
  // was carried over from the old file.
  EXPECT_EQ(scratch.Status("shared.bin").st_mode & 07777, 0664U);
  // No old file supplies a mode here, so the usual 0666 less the umask 027 gives 0640.
  EXPECT_EQ(scratch.Status("new.bin").st_mode & 07777, 0640U);
}

TEST(Permissions, ReplacedFilesKeepTheirOwner) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "Windows files have no mode bits or Unix owner; the read-only attribute is checked with "
                    "the command-line cases";
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(1000));
  scratch.Write("theirs.bin", "old");
  // Gives the old output an owner and group other than root's. The tool runs as root, so a
  // replacement that was merely created would belong to root and fail the checks below.
  ASSERT_EQ(chown((scratch / "theirs.bin").c_str(), 65534, 65534), 0);

  ASSERT_EQ(RunTool({.arguments = {"in.bin", "theirs.bin"}, .workingDirectory = scratch.Path()}).exitStatus,
            0);
  EXPECT_EQ(scratch.Status("theirs.bin").st_uid, 65534U);
  EXPECT_EQ(scratch.Status("theirs.bin").st_gid, 65534U);
}

TEST(SpecialFiles, FifoInputIsReadToItsEnd) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "a FIFO is a Unix file that Windows programs do not open";
  const ScratchDirectory scratch;
  MakeFifo(scratch / "in.fifo");
  const std::string data = SampleBytes(5 << 20, 4);
  ToolProcess tool({.arguments = {"in.fifo", "out.bin"}, .workingDirectory = scratch.Path()});
  const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");
  WriteAll(fifo, data);
  // Closing the only writing end is what tells the tool that the input is over; it must come
  // before `Wait`, or both processes would wait for each other.
  close(fifo);
  EXPECT_EQ(tool.Wait().exitStatus, 0);
  EXPECT_EQ(scratch.Read("out.bin"), ReferenceReverse(data));
  EXPECT_EQ(scratch.Entries(), (Names{"in.fifo", "out.bin"}));
}

// A device cannot be replaced by a new file the way a regular output is: the name has to go on
// meaning the device, and the bytes have to go into it.
TEST(SpecialFiles, DeviceOutputIsWrittenStraight) {
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(100000));
  const std::string device = TestingWindowsBuild() ? "NUL" : "/dev/null";
  const ToolResult result = RunTool({.arguments = {"in.bin", device}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting);
  if (TestingWindowsBuild()) {
    // NUL exists only for Windows programs: read through the tool, it is still the empty device.
    const ToolResult readBack =
        RunTool({.arguments = {device, "copy.bin"}, .workingDirectory = scratch.Path()});
    EXPECT_EQ(readBack.exitStatus, 0);
    EXPECT_EQ(readBack.console, kGreeting);
    EXPECT_EQ(scratch.Read("copy.bin"), "");
    EXPECT_EQ(scratch.Entries(), (Names{"copy.bin", "in.bin"}));
    return;
  }
  struct stat status {};
  ASSERT_EQ(stat(device.c_str(), &status), 0);
  // Still a character device: had the tool put its result at this name, a regular file would be
  // found here.
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin"}));
}

// Files under /proc report a length of 0 yet have content, so a tool that relied on the reported
// length would write an empty output.
TEST(SpecialFiles, ProcFileWithoutALengthIsReadToItsEnd) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "/proc/self names Wine's own process, not the tool";
  const ScratchDirectory scratch;
  const ToolResult result =
      RunTool({.arguments = {"/proc/self/status", "out.bin"}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0);
  const std::optional<std::string> output = scratch.Read("out.bin");
  ASSERT_TRUE(output);
  // The tool opened /proc/self as its own process, so the exact text cannot be known in advance.
  // Applying the reference conversion again restores the text, in which the field "Name:" is
  // certain to occur.
  EXPECT_NE(ReferenceReverse(*output).find("Name:"), std::string::npos);
}

// Checks offsets that do not fit in 32 bits. Cut to 32 bits, the offset 4 GiB would become 0 and
// the total length of 4 GiB + 7 would become 7, so wrapped positions or lengths show up as wrong
// markers or a wrong size.
TEST(LargeFiles, SparseInputBeyondFourGibibytes) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP()
        << "the same streaming code runs natively; 4 GiB more through Wine would only slow the suite";
  }
  const ScratchDirectory scratch;
  constexpr off_t kFourGiB = off_t{1} << 32;
  // The markers sit at the start, at the last offset a signed 32-bit number holds (2147483647), on
  // both sides of 4 GiB, and at the very end. The last one, at 4 GiB + 6, sets the file's length
  // to 4 GiB + 7.
  const std::pair<off_t, unsigned char> kMarkers[] = {
      {0, 0x01}, {(off_t{1} << 31) - 1, 0x12}, {kFourGiB - 1, 0x0F}, {kFourGiB, 0xC4}, {kFourGiB + 6, 0x1B}};
  {
    const int file = open((scratch / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    // Only these five bytes are written; the gaps between them are holes that read as zeros, so
    // the input takes up little space where the file system supports sparse files.
    for (const auto& [offset, value] : kMarkers) ASSERT_EQ(pwrite(file, &value, 1, offset), 1);
    close(file);
  }
  const ToolResult result =
      RunTool({.arguments = {"big.bin", "out.bin"}, .workingDirectory = scratch.Path()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, kGreeting);
  unlink((scratch / "big.bin").c_str());

  const int output = open((scratch / "out.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(output, 0);
  struct stat status {};
  fstat(output, &status);
  EXPECT_EQ(status.st_size, kFourGiB + 7);
  for (const auto& [offset, value] : kMarkers) {
    unsigned char got = 0;
    ASSERT_EQ(pread(output, &got, 1, offset), 1);
    // The conversion leaves each byte at its own offset, so a marker is looked for where it was
    // put and only its value changes.
    EXPECT_EQ(got, ReferenceReverse(value)) << "offset " << offset;
  }
  // Starts as a nonzero value, so the zero expected below has to come from the file. Offset 4 GiB
  // + 3 lies in the hole between the last two markers, and a zero byte converts to zero.
  unsigned char between = 0xAA;
  ASSERT_EQ(pread(output, &between, 1, kFourGiB + 3), 1);
  EXPECT_EQ(between, 0);
  close(output);
}

// Waits until `file` is `length` bytes long; false after 30 seconds.
bool AwaitLength(int file, off_t length) {
  // The length is polled every millisecond through the open descriptor, which works for a file
  // without a name. Only an exact match counts: a file that has already grown past `length` runs
  // into the timeout.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    struct stat status {};
    if (fstat(file, &status) == 0 && status.st_size == length) return true;
  }
  return false;
}

enum class LengthChange { kCutShort, kExtended };

struct ChangedLengthCase {
  const char* name;
  bool existing;  // out.bin exists before the run
  // Also decides when the test interferes: an extension comes between the two halves of the input,
  // a cut after both have been written.
  LengthChange change;
};

void PrintTo(const ChangedLengthCase& c, std::ostream* out) { *out << c.name; }

class UnnamedOutputChanged : public ::testing::TestWithParam<ChangedLengthCase> {};

// Someone with the same rights reaches the streamed output's unnamed file through /proc and cuts
// it short or extends it: content of another length than was written is never published.
TEST_P(UnnamedOutputChanged, ToAnotherLengthIsAWriteError) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "a FIFO input and /proc are Linux here";
  const ChangedLengthCase& c = GetParam();
  const ScratchDirectory scratch;
  MakeFifo(scratch / "in.fifo");
  if (c.existing) scratch.Write("out.bin", "old content");
  // Whole blocks, so that the tool writes all it was sent before the input ends.
  constexpr off_t kHalf = off_t{4} << 20;
  const std::string content = SampleBytes(2 * kHalf, 57);
  ToolProcess tool({.arguments = {"in.fifo", "out.bin"}, .workingDirectory = scratch.Path()});
  const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");
  // Sending only half keeps the tool waiting for more input, which leaves its unnamed file open
  // and its length steady at 4 MiB while the test opens it.
  WriteAll(fifo, content.substr(0, kHalf));
  const int file = OpenUnnamedFileOf(tool.Pid(), scratch.Path());
  ASSERT_GE(file, 0) << "the tool's unnamed file could not be opened through /proc";
  ASSERT_TRUE(AwaitLength(file, kHalf)) << "the first half was not written";
  if (c.change == LengthChange::kExtended) {
    // The file grows to 12 MiB while the tool has written 4 MiB. The second half then fills 4 to 8
    // MiB, so the run ends with 8 MiB written into a file of 12 MiB.
    ASSERT_EQ(ftruncate(file, 3 * kHalf), 0);
  }
  WriteAll(fifo, content.substr(kHalf));
  if (c.change == LengthChange::kCutShort) {
    // The cut has to wait for the last write. Made earlier, it would be undone when the tool wrote
    // on at its own position and so brought the file back to 8 MiB.
    ASSERT_TRUE(AwaitLength(file, 2 * kHalf)) << "the second half was not written";
    ASSERT_EQ(ftruncate(file, kHalf), 0);
  }
  close(file);
  // The end of input comes last, because it lets the tool go on to finish and publish; by then the
  // length must already be wrong.
  close(fifo);
  const ToolResult result = tool.Wait();

  ExpectReport(result, kGreeting, "EWriteError", "Stream write error.");
  // A failed run must look as if it never happened: an existing output keeps its old content, and
  // a new one does not appear at all.
  EXPECT_EQ(scratch.Read("out.bin"), c.existing ? std::optional<std::string>("old content") : std::nullopt);
  EXPECT_EQ(scratch.Entries(), c.existing ? (Names{"in.fifo", "out.bin"}) : (Names{"in.fifo"}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnnamedOutputChanged,
    ::testing::Values(ChangedLengthCase{"NewOutputCutShort", false, LengthChange::kCutShort},
                      ChangedLengthCase{"NewOutputExtended", false, LengthChange::kExtended},
                      ChangedLengthCase{"ReplacementCutShort", true, LengthChange::kCutShort},
                      ChangedLengthCase{"ReplacementExtended", true, LengthChange::kExtended}),
    [](const auto& param) { return std::string(param.param.name); });

struct AttributeFileCase {
  const char* name;
  const char* path;
};

void PrintTo(const AttributeFileCase& c, std::ostream* out) { *out << c.path; }

class AttributeFile : public ::testing::TestWithParam<AttributeFileCase> {};

// The kernel's attribute files report a length of a page (or of 0) and hold a few bytes: they are
// read to their end, as the system's own cat reads them. A file of an ordinary file system that
// ends before its length stays a read error (ShortFile, among the FUSE cases).
TEST_P(AttributeFile, IsReadToItsEndWhateverLengthItReports) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "sysfs is a Linux file system";
  const std::string path = GetParam().path;
  struct stat status {};
  // Which of these files exist depends on the kernel and on what is mounted, so an absent one
  // skips the case and does not fail it.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    GTEST_SKIP() << path << " is not here (its file system is not mounted)";
  std::ifstream file(path, std::ios::binary);
  // Reads until the end of the stream without consulting the length, which gives the true content
  // to compare with.
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty()) << path << " cannot be read here";
  // The case proves something only if length and content disagree. With a 4096-byte page, for
  // example, the loopback address reports 4096 bytes but holds 18: 17 characters and a newline.
  ASSERT_NE(static_cast<std::size_t>(status.st_size), content.size())
      << path << " reports its true length here, which shows nothing";
  const ScratchDirectory scratch;
  scratch.Write("out.bin", "old");

  const ToolResult result = RunTool({.arguments = {path, "out.bin"}, .workingDirectory = scratch.Path()});

  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(result.console, kGreeting);
  EXPECT_EQ(scratch.Read("out.bin"), ReferenceReverse(content));
  EXPECT_EQ(scratch.Entries(), (Names{"out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AttributeFile,
                         ::testing::Values(AttributeFileCase{"NetworkAddress", "/sys/class/net/lo/address"},
                                           AttributeFileCase{"MemorySetting",
                                                             "/sys/kernel/mm/transparent_hugepage/enabled"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Cases a root process cannot see, run as another user.
class AsUnprivilegedUser : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the bodies may count on `user_` holding
  // a value.
  void SetUp() override {
    if (TestingWindowsBuild())
      GTEST_SKIP() << "a Wine prefix belongs to one Unix user; these cases run natively";
    std::string reason;
    user_ = UnprivilegedUser(reason);
    if (!user_) GTEST_SKIP() << reason;
  }

  // Hands a path to the test user.
  void GiveAway(const std::string& path) const { ASSERT_EQ(chown(path.c_str(), *user_, *user_), 0); }

  // Only the tool runs as the other user. The test process keeps its own rights, so it can still
  // prepare and read files that are closed to that user.
  ToolResult Run(std::vector<std::string> arguments) const {
    return RunTool(
        {.arguments = std::move(arguments), .workingDirectory = scratch_.Path(), .runAsUser = user_});
  }

  ScratchDirectory scratch_;
  std::optional<uid_t> user_;
};

// The user owns the directory and could create out.bin there, so the failure can only come from
// the input, which has mode 0000 and belongs to someone else. In place, the overwrite notice still
// comes before the error.
TEST_F(AsUnprivilegedUser, InputThatCannotBeOpened) {
  GiveAway(scratch_.Path());
  scratch_.Write("secret.bin", "secret", 0000);
  ExpectReport(Run({"secret.bin", "out.bin"}), kGreeting, "EFOpenError", "Cannot open file secret.bin.");
  ExpectReport(Run({"secret.bin"}), kGreeting + OverwriteNotice("secret.bin"), "EFOpenError",
               "Cannot open file secret.bin.");
  EXPECT_EQ(scratch_.Entries(), (Names{"secret.bin"}));
}

// Owning the directory would allow the user to rename a new file over roots.bin, whatever that
// file's mode. The tool must refuse all the same, going by the rights on the file itself.
TEST_F(AsUnprivilegedUser, OutputThatMayNotBeWritten) {
  GiveAway(scratch_.Path());
  scratch_.Write("in.bin", "data");
  scratch_.Write("roots.bin", "old");  // owned by root, mode 0644
  ExpectReport(Run({"in.bin", "roots.bin"}), kGreeting, "EFCreateError", "Cannot create file roots.bin.");
  EXPECT_EQ(scratch_.Read("roots.bin"), "old");
}

// The directory admits no new file, so no temporary file can be made; a file the user may
// write is then written straight, and an in-place rewrite reads the whole input first.
TEST_F(AsUnprivilegedUser, ClosedDirectoryStillAllowsWritableFiles) {
  const std::string data = SampleBytes(3 << 20, 5);
  scratch_.Write("mine.bin", data);
  scratch_.Write("in.bin", data);
  scratch_.Write("other.bin", "old content");
  GiveAway(scratch_ / "mine.bin");
  GiveAway(scratch_ / "other.bin");
  // The directory is not given away: 0755 lets the user enter and list it, but only its owner may
  // add names.
  ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);

  const ToolResult inPlace = Run({"mine.bin"});
  EXPECT_EQ(inPlace.exitStatus, 0) << inPlace.console;
  EXPECT_EQ(scratch_.Read("mine.bin"), ReferenceReverse(data));
  EXPECT_EQ(Run({"in.bin", "other.bin"}).exitStatus, 0);
  EXPECT_EQ(scratch_.Read("other.bin"), ReferenceReverse(data));
  // There is no existing file to write over here, and the directory does not admit a new one, so
  // this is the one run of the three that must fail.
  ExpectReport(Run({"in.bin", "new.bin"}), kGreeting, "EFCreateError", "Cannot create file new.bin.");
  EXPECT_EQ(scratch_.Entries(), (Names{"mine.bin", "in.bin", "other.bin"}));
}

// The address in an error report should lead a maintainer to the function that raised the error.
// The missing directory "nowhere" provokes an error while the output is being located, and
// addr2line turns the reported address back into a name.
TEST(ErrorReport, AddressNamesTheRaisingFunction) {
  if (TestingWindowsBuild())
    GTEST_SKIP() << "addr2line reads a PE image by its preferred base, not by offset";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", "data");
  const ToolResult result =
      RunTool({.arguments = {"in.bin", "nowhere/out.bin"}, .workingDirectory = scratch.Path()});
  const std::optional<Report> report = FindReport(result.console, ToolModuleName());
  ASSERT_TRUE(report) << result.console;

  // `-f` prints the function name and `-C` demangles it, which is needed for the C++ name to be
  // found below. The report gives the address without a prefix, so "0x" is added.
  const std::optional<std::string> resolved =
      CaptureOutput({"addr2line", "-C", "-f", "-e", ToolBinary(), "0x" + report->address});
  if (!resolved) GTEST_SKIP() << "addr2line is not available to resolve the address";
  EXPECT_NE(resolved->find("OutputTarget::Find"), std::string::npos) << *resolved;
}

}  // namespace
}  // namespace torvexa::testing
