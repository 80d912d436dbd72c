// How each kind of output is written, tried as a user and as an attacker would: outputs that
// keep their inode behind a backup, links and files planted in shared sticky directories,
// attributes carried over, outputs named by an inherited descriptor, runs that take turns, and
// kills at any moment. Afterwards every output holds its complete old or complete new content.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/closed_directory_overwrite.hpp"
#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/fifo.hpp"
#include "support/mount_namespace.hpp"
#include "support/process_files.hpp"
#include "support/protection_sysctls.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

// Backups and spools the tool may have left in `directory` for an output named `stem`.
Names LeftoversFor(const std::string& directory, const std::string& stem) {
  Names found;
  // The error_code overload keeps a missing or unreadable directory from throwing: the iterator
  // starts at its end and the result is an empty set. An empty result therefore means that nothing
  // was found, not that the directory could be listed.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // Both parts must occur, in either order. With the stem "data", a name such as
    // ".data.bin.torvexa-1" counts, while "data.bin" itself and another output's temporary file do
    // not.
    if (name.find("torvexa-") != std::string::npos && name.find(stem) != std::string::npos)
      found.insert(name);
  }
  return found;
}

constexpr const char* kPosixOnly = "these cases use POSIX owners, links, descriptors and signals";

// ---------------------------------------------------------------------------------------------
// Outputs that a new file cannot replace are written over, keeping their inode.

// The user may write the files but not create one in the directory, so no temporary file can be
// made beside them.
class OverwriteInClosedDirectory : public ClosedDirectoryOverwrite {
 protected:
  void SetUp() override { Prepare(3 << 20, 2 << 20, 7); }
};

TEST_P(OverwriteInClosedDirectory, WritesTheNewContentKeepingTheInode) {
  const ToolResult result = RunTool(Options());
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(scratch_.Read("out.bin"), NewContent());
  EXPECT_EQ(scratch_.Status("out.bin").st_uid, Runner());
  ExpectNothingLeft();
}

TEST_P(OverwriteInClosedDirectory, FileSizeLimitLeavesTheOldContent) {
  ToolOptions options = Options();
  // 1 MiB is less than the 3 MiB of new content and less than the old content of either case, so
  // no complete copy of either fits in one file. The run has to fail before it touches the output,
  // and to report that itself with status 1.
  options.fileSizeLimit = 1 << 20;
  const ToolResult result = RunTool(options);
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_NE(result.console.find("EWriteError"), std::string::npos) << result.console;
  EXPECT_EQ(scratch_.Read("out.bin"), Before());
  ExpectNothingLeft();
}

TEST_P(OverwriteInClosedDirectory, TerminationAtAnyMomentLeavesOldOrNewContent) {
  int sawOld = 0;
  int sawNew = 0;
  for (const int delayMs : {0, 2, 5, 10, 20, 40, 80}) {
    Reset();
    ToolProcess tool(Options());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(tool.Pid(), SIGTERM);
    const ToolResult result = tool.Wait();
    const std::optional<std::string> after = scratch_.Read("out.bin");
    ASSERT_TRUE(after);
    const bool isOld = *after == Before();
    const bool isNew = *after == NewContent();
    EXPECT_TRUE(isOld || isNew) << "mixed content after SIGTERM at " << delayMs << " ms";
    // A run that never started the tool leaves the old content too: each run must be the tool's,
    // ended by the signal or finished.
    EXPECT_TRUE(result.signal == SIGTERM || result.exitStatus == 0)
        << "at " << delayMs << " ms: exit status " << result.exitStatus.value_or(-1) << ", signal "
        << result.signal.value_or(0) << ", console: " << result.console;
    if (result.exitStatus == 0) {
      EXPECT_TRUE(isNew) << "a finished run left the old content";
    }
    sawOld += isOld ? 1 : 0;
    sawNew += isNew ? 1 : 0;
    ExpectNothingLeft();
  }
  EXPECT_GT(sawOld + sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, OverwriteInClosedDirectory, kOverwriteCases, OverwriteCaseName);

// A group member who rewrites a shared file keeps its owner and group, since the file keeps its
// inode; a new file in its place would belong to the member.
TEST(Overwrite, SharedFileKeepsItsOwnerAndGroup) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand files to other owners";
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const ScratchDirectory scratch;
  // Everyone may create files here, unlike in the fixture above. A temporary file beside the
  // output would be possible, so it is the ownership of "shared.bin" alone that decides for
  // writing over it.
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0777), 0);
  const std::string data = SampleBytes(100000, 3);
  scratch.Write("in.bin", data);
  scratch.Write("shared.bin", "old", 0660);
  constexpr uid_t kOwner = 4321;  // the file's owner, some other user
  // The number of the user serves as the group too. The user is not the owner, so the right to
  // write comes from the group bits of mode 0660, and a file created anew by this user could not
  // have kOwner as its owner.
  ASSERT_EQ(chown((scratch / "shared.bin").c_str(), kOwner, static_cast<gid_t>(*user)), 0);

  const ToolResult result =
      RunTool({.arguments = {"in.bin", "shared.bin"}, .workingDirectory = scratch.Path(), .runAsUser = user});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(scratch.Read("shared.bin"), ReferenceReverse(data));
  const struct stat status = scratch.Status("shared.bin");
  EXPECT_EQ(status.st_uid, kOwner);
  EXPECT_EQ(status.st_gid, static_cast<gid_t>(*user));
  EXPECT_EQ(status.st_mode & 07777, 0660U);
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "shared.bin"}));
}

// A bind-mounted file cannot be renamed over (EBUSY), as /etc/hosts in a container; it is
// written over instead.
TEST(Overwrite, BindMountedOutputIsWrittenOver) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can bind-mount";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(200000, 4);
  scratch.Write("in.bin", data);
  scratch.Write("source.bin", "old");
  // A file can only be bind-mounted onto a name that exists, so an empty file is made to carry the
  // mount.
  scratch.Write("mounted.bin", "");
  // This must come before the mount, which then stays out of the rest of the system. The tool is
  // started from this process and so sees the mounted file under that name.
  EnterPrivateMountNamespace();
  if (mount((scratch / "source.bin").c_str(), (scratch / "mounted.bin").c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  }
  const ToolResult result =
      RunTool({.arguments = {"in.bin", "mounted.bin"}, .workingDirectory = scratch.Path()});
  // Read while the mount is still there: once it is detached, "mounted.bin" is the empty file from
  // above again.
  const std::optional<std::string> seen = scratch.Read("mounted.bin");
  umount2((scratch / "mounted.bin").c_str(), MNT_DETACH);
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_EQ(seen, ReferenceReverse(data));
  // Both names lead to one inode while the mount lasts, so the new content must show here as well.
  // If the tool had put a new file at the name instead, "source.bin" would still hold "old".
  EXPECT_EQ(scratch.Read("source.bin"), ReferenceReverse(data));
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "source.bin", "mounted.bin"}));
}

// Once the exchange is refused, the new content is written over the output from its handle;
// a signal during that overwrite ends the run with nothing of the tool's left beside the output.
TEST(Overwrite, SignalWhileABindMountIsWrittenOverLeavesNoTemporaryFile) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can bind-mount";
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(16 << 20, 6);
  scratch.Write("source.bin", data);
  scratch.Write("mounted.bin", "");
  EnterPrivateMountNamespace();
  if (mount((scratch / "source.bin").c_str(), (scratch / "mounted.bin").c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  }
  const ToolOptions inPlace{.arguments = {"mounted.bin"}, .workingDirectory = scratch.Path()};
  // One whole run first, to spread the signals across the time a run takes here.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTool(inPlace).exitStatus, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  // What the output holds between runs. The measuring run has already reversed it once, so the
  // first round starts from the reversed data and not from data itself.
  std::string expected = ReferenceReverse(data);
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    for (const int tenths : {3, 6, 9}) {
      SCOPED_TRACE("signal " + std::to_string(signalNumber) + " at " + std::to_string(tenths) + "/10");
      ToolProcess tool(inPlace);
      // If the whole run took 200 ms, the signals come after 60, 120 and 180 ms. A fixed delay
      // could miss the run on a fast machine or hit only its beginning on a slow one.
      std::this_thread::sleep_for(whole * tenths / 10);
      kill(tool.Pid(), signalNumber);
      const ToolResult result = tool.Wait();
      const std::optional<std::string> seen = scratch.Read("mounted.bin");
      // Each run reverses whatever it finds, so there are two valid results: untouched, or
      // reversed once more. The latter becomes the starting point of the next round, which keeps
      // the check right however many runs get through.
      ASSERT_TRUE(seen == expected || seen == ReferenceReverse(expected)) << "a mixed output";
      if (seen != expected) expected = *seen;  // the run finished before the signal
      EXPECT_EQ(scratch.Entries(), (Names{"source.bin", "mounted.bin"}));
      // An empty optional differs from any number, so a run that ended by itself passes only with
      // status 0, and one that was killed only with the signal sent.
      EXPECT_TRUE(result.signal == signalNumber || result.exitStatus == 0);
    }
  }
  umount2((scratch / "mounted.bin").c_str(), MNT_DETACH);
}

// Failures are not reported. The loop that uses up the inodes relies on this: it writes until a
// file does not come into being, and finds that out by looking for the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// With every inode of the file system in use, no temporary file fits beside the output: it is
// written over instead, behind a backup in the temporary directory.
TEST(Overwrite, FileSystemWithoutFreeInodes) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs";
  const ScratchDirectory scratch;
  const SmallTmpfs tmpfs(scratch, "mnt", "size=16m,nr_inodes=8");
  if (!tmpfs.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  const std::string name = "inodes-" + std::to_string(getpid()) + ".bin";
  const std::string data = SampleBytes(3 << 20, 14);
  WriteFile(tmpfs.Path() + "/" + name, data);
  for (int filler = 0; WriteFile(tmpfs.Path() + "/filler" + std::to_string(filler), "x"),
           std::filesystem::exists(tmpfs.Path() + "/filler" + std::to_string(filler));
       ++filler) {
  }
  struct stat before {};
  ASSERT_EQ(stat((tmpfs.Path() + "/" + name).c_str(), &before), 0);

  const ToolResult result = RunTool({.arguments = {name}, .workingDirectory = tmpfs.Path()});
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  std::ifstream file(tmpfs.Path() + "/" + name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), ReferenceReverse(data));
  struct stat after {};
  ASSERT_EQ(stat((tmpfs.Path() + "/" + name).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(LeftoversFor(tmpfs.Path(), name), Names{});
  EXPECT_EQ(LeftoversFor("/tmp", name), Names{});
  EXPECT_EQ(LeftoversFor("/var/tmp", name), Names{});
}

// A nearly full file system: the new content does not fit beside the old, and the old stays.
TEST(Overwrite, NearlyFullFileSystemKeepsTheOldContent) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs";
  const ScratchDirectory scratch;
  const SmallTmpfs tmpfs(scratch, "mnt", "size=8m");
  if (!tmpfs.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  const std::string data = SampleBytes(5 << 20, 15);
  WriteFile(tmpfs.Path() + "/data.bin", data);

  ExpectReport(RunTool({.arguments = {"data.bin"}, .workingDirectory = tmpfs.Path()}),
               kGreeting + OverwriteNotice("data.bin"), "EWriteError", "Stream write error.");
  std::ifstream file(tmpfs.Path() + "/data.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), data);
  EXPECT_EQ(LeftoversFor(tmpfs.Path(), "data"), Names{});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmpfs.Path()), {}), 1);
}

// A file system made by `make` (a mkfs command) in an image file of `mebibytes` and mounted on
// `place` through a loop device; false where that cannot be done here.
bool MountImage(const std::string& make, const std::string& image, int mebibytes, const std::string& place) {
  const std::string command = "truncate -s " + std::to_string(mebibytes) + "M '" + image + "' && " + make +
                              " '" + image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + place +
                              "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// What unprivileged users may still take on the file system of `path`, in bytes.
std::uint64_t RoomForUsers(const std::string& path) {
  struct statvfs system {};
  if (statvfs(path.c_str(), &system) != 0) return 0;
  return static_cast<std::uint64_t>(system.f_bavail) * system.f_frsize;
}

// Fills the file system of `directory` with a file of root's until unprivileged users have
// about `room` bytes left; false when they have less already.
bool LeaveRoom(const std::string& directory, std::uint64_t room) {
  const std::uint64_t available = RoomForUsers(directory);
  if (available < room) return false;
  const int filler = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (filler < 0) return false;
  const bool filled = available == room || fallocate(filler, 0, 0, static_cast<off_t>(available - room)) == 0;
  close(filler);
  sync();
  return filled;
}

// Unmounts what is mounted on a path when the test ends, however it ends.
class MountedAt {
 public:
  explicit MountedAt(std::string path) : path_(std::move(path)) {}
  ~MountedAt() { umount2(path_.c_str(), MNT_DETACH); }
  MountedAt(const MountedAt&) = delete;
  MountedAt& operator=(const MountedAt&) = delete;

 private:
  std::string path_;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A refused or failed Overwrite leaves the file with the blocks it had: the reservation for the
// new length comes after every refusal, and what a refused reservation took is given back.
// Another user's file is not even touched where the room of unprivileged users cannot take the
// new length: its set-group-ID bit, which any write of the caller's would clear, and its times
// stay, and root does not take the file system's reserve for it.
struct ReservationCase {
  const char* name;
  // A small file system of this type for the output, which cannot take the new length. Without
  // one, the output is in the scratch directory and the temporary directory is a file system
  // too small for the backup.
  const char* fileSystem;
  const char* make;  // the command that makes it in an image file
  int mebibytes;     // the image's size
  // The output belongs to a third user and is the caller's to write through its group.
  bool othersFile;
  // Root runs the tool, in a directory made immutable so that nothing can be made beside the
  // output; else the unprivileged user, who may create nothing there.
  bool asRoot = false;
  int newMebibytes = 64;   // the input's length
  int roomMebibytes = -1;  // what unprivileged users are left on the output's file system; -1: all
};

void PrintTo(const ReservationCase& c, std::ostream* out) { *out << c.name; }

class RefusedOverwrite : public ::testing::TestWithParam<ReservationCase> {};

TEST_P(RefusedOverwrite, LeavesTheOutputWithTheBlocksItHad) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the file systems of these cases";
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const ReservationCase& c = GetParam();
  const ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  scratch.MakeDirectory("place", 0755);
  scratch.MakeDirectory("tmp", 0700);
  EnterPrivateMountNamespace();
  const std::string place = scratch / "place";
  const std::string temporary = scratch / "tmp";
  const std::string mounted = c.fileSystem != nullptr ? place : temporary;
  if (c.fileSystem != nullptr) {
    if (!MountImage(c.make, scratch / "image", c.mebibytes, place))
      GTEST_SKIP() << "no " << c.fileSystem << " on a loop device here (" << c.make << ", loop devices)";
    ASSERT_EQ(chmod(place.c_str(), 0755), 0);
  } else if (!MountImage("mkfs.ext4 -q -F", scratch / "image", 1, temporary)) {
    GTEST_SKIP() << "no ext4 on a loop device here (mkfs.ext4, loop devices)";
  }
  const MountedAt unmount(mounted);
  ASSERT_EQ(chmod(temporary.c_str(), 0700), 0);
  ASSERT_EQ(chown(temporary.c_str(), *user, *user), 0);
  // The caller may write the file but create nothing beside it: it is written over.
  const std::string oldContent = SampleBytes(1 << 20, 61);
  const std::string output = place + "/out.bin";
  WriteFile(output, oldContent);
  const passwd* account = getpwuid(*user);
  ASSERT_NE(account, nullptr);
  constexpr uid_t kThirdUser = 65533;
  ASSERT_EQ(chown(output.c_str(), c.othersFile ? kThirdUser : *user, account->pw_gid), 0);
  const mode_t mode = c.othersFile ? 02770 : 0660;
  ASSERT_EQ(chmod(output.c_str(), mode), 0);
  if (c.roomMebibytes >= 0) {
    ASSERT_TRUE(LeaveRoom(place, std::uint64_t(c.roomMebibytes) << 20)) << "the image is too small";
  }
  if (c.asRoot) {
    ASSERT_TRUE(CaptureOutput({"chattr", "+i", place})) << "no immutable directories here (chattr)";
  }
  // Larger than the room left; never read, as the run is refused before.
  scratch.Write("in.bin", "");
  ASSERT_EQ(truncate((scratch / "in.bin").c_str(), off_t{c.newMebibytes} << 20), 0);
  struct stat before {};
  ASSERT_EQ(stat(output.c_str(), &before), 0);
  const std::uint64_t roomBefore = RoomForUsers(place);

  ToolOptions options{.arguments = {scratch / "in.bin", output},
                      .environment = {"TMPDIR=" + temporary},
                      .workingDirectory = scratch.Path()};
  if (!c.asRoot) options.runAsUser = user;
  const ToolResult result = RunTool(options);
  if (c.asRoot) static_cast<void>(CaptureOutput({"chattr", "-i", place}));

  if (c.fileSystem != nullptr) {
    ExpectReport(result, kGreeting, "EWriteError", "Stream write error.");
  } else {
    ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file " + output + ".");
  }
  std::ifstream file(output, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == oldContent)
      << "the old content changed";
  struct stat after {};
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  // A block of the file system's own bookkeeping (ext4's extent tree) may stay with the file.
  constexpr blkcnt_t kBookkeeping = 8;
  EXPECT_LE(after.st_blocks, before.st_blocks + kBookkeeping)
      << "the output kept blocks reserved for the new content";
  EXPECT_EQ(after.st_ino, before.st_ino);
  if (c.othersFile) {
    EXPECT_EQ(after.st_mode & 07777, mode) << "the mode of another user's file changed";
    EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim)) << "another user's file was touched";
  }
  // Only the case's own file system is not shared with other programs.
  if (c.othersFile && c.fileSystem != nullptr) {
    EXPECT_GE(RoomForUsers(place) + (std::uint64_t{kBookkeeping} << 9), roomBefore)
        << "the file system lost room to another user's file";
  }
  EXPECT_EQ(LeftoversFor(place, "out"), Names{});
  EXPECT_EQ(LeftoversFor(temporary, "out"), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedOverwrite,
    ::testing::Values(ReservationCase{"NoRoomForTheBackup", nullptr, nullptr, 0, true},
                      // xfs and btrfs take nothing for a reservation they refuse; ext4 keeps what it
                      // could allocate.
                      ReservationCase{"NoRoomForTheNewLength", "ext4", "mkfs.ext4 -q -F", 32, false},
                      ReservationCase{"NoRoomForTheNewLengthInAnotherUsersFile", "ext4", "mkfs.ext4 -q -F",
                                      32, true, false, 8, 5},
                      // ext4 keeps 5 % for root: 1.6 MiB here, which would cover the 5 MiB more.
                      ReservationCase{"RootTakesNoReserveForAnotherUsersFile", "ext4", "mkfs.ext4 -q -F", 32,
                                      true, true, 6, 4}),
    [](const auto& param) { return std::string(param.param.name); });

// Another user's output the caller may write, in the caller's own directory on a nearly full
// file system: its backup does not fit beside it, and goes to the temporary directory instead.
// Where that has no room either, nothing changes: with two names the backup of the old content
// could not be made, and in place the new content, which is the backup, could not be written.
struct BackupRoomCase {
  const char* name;
  bool inPlace;
  bool roomInTheTemporaryDirectory;
};

void PrintTo(const BackupRoomCase& c, std::ostream* out) { *out << c.name; }

class BackupWithoutRoomBesideTheOutput : public ::testing::TestWithParam<BackupRoomCase> {};

TEST_P(BackupWithoutRoomBesideTheOutput, GoesToTheTemporaryDirectory) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the file systems of these cases";
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const BackupRoomCase& c = GetParam();
  const ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  scratch.MakeDirectory("mnt", 0755);
  scratch.MakeDirectory("tmp", 0700);
  EnterPrivateMountNamespace();
  const std::string mnt = scratch / "mnt";
  const std::string temporary = scratch / "tmp";
  if (!MountImage("mkfs.ext4 -q -F", scratch / "image", 24, mnt))
    GTEST_SKIP() << "no ext4 on a loop device here (mkfs.ext4, loop devices)";
  const MountedAt unmount(mnt);
  std::optional<MountedAt> unmountTemporary;
  if (!c.roomInTheTemporaryDirectory) {
    ASSERT_TRUE(MountImage("mkfs.ext4 -q -F", scratch / "small", 1, temporary));
    unmountTemporary.emplace(temporary);
  }
  ASSERT_EQ(chmod(temporary.c_str(), 0700), 0);
  ASSERT_EQ(chown(temporary.c_str(), *user, *user), 0);
  const std::string own = mnt + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(chown(own.c_str(), *user, *user), 0);
  const std::string original = SampleBytes(4 << 20, 62);
  const std::string oldContent = c.inPlace ? original : SampleBytes(4 << 20, 63);
  WriteFile(own + "/out.bin", oldContent);
  const passwd* account = getpwuid(*user);
  ASSERT_NE(account, nullptr);
  constexpr uid_t kThirdUser = 65533;
  ASSERT_EQ(chown((own + "/out.bin").c_str(), kThirdUser, account->pw_gid), 0);
  ASSERT_EQ(chmod((own + "/out.bin").c_str(), 0664), 0);
  scratch.Write("in.bin", original);
  ASSERT_TRUE(LeaveRoom(mnt, std::uint64_t{1} << 20)) << "the image is too small";
  struct stat before {};
  ASSERT_EQ(stat((own + "/out.bin").c_str(), &before), 0);

  const ToolResult result =
      RunTool({.arguments = c.inPlace ? std::vector<std::string>{"out.bin"}
                                      : std::vector<std::string>{scratch / "in.bin", "out.bin"},
               .environment = {"TMPDIR=" + temporary},
               .workingDirectory = own,
               .runAsUser = user});
  std::ifstream file(own + "/out.bin", std::ios::binary);
  const std::string after(std::istreambuf_iterator<char>(file), {});
  if (c.roomInTheTemporaryDirectory) {
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_TRUE(after == ReferenceReverse(original)) << "the output does not hold the new content";
  } else {
    if (c.inPlace) {
      ExpectReport(result, kGreeting + OverwriteNotice("out.bin"), "EWriteError", "Stream write error.");
    } else {
      ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file out.bin.");
    }
    EXPECT_TRUE(after == oldContent) << "the old content changed";
  }
  struct stat status {};
  ASSERT_EQ(stat((own + "/out.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, before.st_ino);
  EXPECT_EQ(status.st_uid, kThirdUser);
  EXPECT_EQ(status.st_mode & 07777, 0664U);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own), {}), 1) << "something was left beside";
  EXPECT_TRUE(std::filesystem::is_empty(temporary) ||
              std::filesystem::directory_iterator(temporary)->path().filename() == "lost+found")
      << "something was left in the temporary directory";
}

INSTANTIATE_TEST_SUITE_P(Runs, BackupWithoutRoomBesideTheOutput,
                         ::testing::Values(BackupRoomCase{"InPlace", true, true},
                                           BackupRoomCase{"TwoFiles", false, true},
                                           BackupRoomCase{"InPlaceWithNoRoomAnywhere", true, false},
                                           BackupRoomCase{"TwoFilesWithNoRoomAnywhere", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A backup that cannot stand beside its output is kept only where it outlives a power cut: in
// $TMPDIR or /var/tmp when they are not in memory, never in /tmp, which the system empties when
// it starts. With no such place the run is refused before anything changes.
enum class LastingPlace { kInMemory, kClosed };

struct LastingPlaceCase {
  const char* name;
  bool inPlace;
  bool asRoot;          // the output on a file system without a free inode; else in a closed directory
  LastingPlace varTmp;  // what covers /var/tmp
};

void PrintTo(const LastingPlaceCase& c, std::ostream* out) { *out << c.name; }

class NoLastingPlaceForTheBackup : public ::testing::TestWithParam<LastingPlaceCase> {};

TEST_P(NoLastingPlaceForTheBackup, RefusesWithNothingChanged) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount over /var/tmp";
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const LastingPlaceCase& c = GetParam();
  const ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  scratch.MakeDirectory("place", 0755);
  scratch.MakeDirectory("tmp", 0700);
  scratch.MakeDirectory("closed", 0755);
  if (!EnterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace here";
  const std::string place = scratch / "place";
  const std::string temporary = scratch / "tmp";
  if (c.asRoot && mount("torvexa-test", place.c_str(), "tmpfs", 0, "size=16m,nr_inodes=8") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  const MountedAt unmountPlace(place);
  const std::string options = "size=64m,mode=0700,uid=" + std::to_string(*user);
  ASSERT_EQ(mount("torvexa-test", temporary.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
  const MountedAt unmountTemporary(temporary);
  if (c.varTmp == LastingPlace::kInMemory) {
    ASSERT_EQ(mount("torvexa-test", "/var/tmp", "tmpfs", 0, "size=64m,mode=1777"), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(mount((scratch / "closed").c_str(), "/var/tmp", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
  }
  const MountedAt unmountVarTmp("/var/tmp");

  const std::string original = SampleBytes(2 << 20, 64);
  const std::string oldContent = c.inPlace ? original : SampleBytes(1 << 20, 65);
  WriteFile(place + "/out.bin", oldContent);
  scratch.Write("in.bin", original);
  if (c.asRoot) {
    for (int filler = 0; WriteFile(place + "/filler" + std::to_string(filler), "x"),
             std::filesystem::exists(place + "/filler" + std::to_string(filler));
         ++filler) {
    }
  } else {
    ASSERT_EQ(chown((place + "/out.bin").c_str(), *user, *user), 0);
  }
  const Names entries = [&] {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(place))
      names.insert(entry.path().filename());
    return names;
  }();
  struct stat before {};
  ASSERT_EQ(stat((place + "/out.bin").c_str(), &before), 0);

  ToolOptions run{.arguments = c.inPlace ? std::vector<std::string>{"out.bin"}
                                         : std::vector<std::string>{scratch / "in.bin", "out.bin"},
                  .environment = {"TMPDIR=" + temporary},
                  .workingDirectory = place,
                  .separateErrors = true};
  if (!c.asRoot) run.runAsUser = user;
  const ToolResult result = RunTool(run);
  // In place the notice comes before the backup is looked for.
  ExpectReport(result, kGreeting + (c.inPlace ? OverwriteNotice("out.bin") : ""), "EFCreateError",
               "Cannot create file out.bin.");
  EXPECT_EQ(result.cause, c.varTmp == LastingPlace::kInMemory
                              ? "torvexa: out.bin: refused: no room beside the output and no temporary "
                                "directory that survives a restart for its backup"
                              : "torvexa: /var/tmp: Permission denied");
  std::ifstream file(place + "/out.bin", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == oldContent) << "the output changed";
  struct stat after {};
  ASSERT_EQ(stat((place + "/out.bin").c_str(), &after), 0);
  EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim)) << "the output was touched";
  EXPECT_EQ(LeftoversFor(place, "out"), Names{});
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "a backup was left in memory";
  EXPECT_TRUE(std::filesystem::is_empty("/var/tmp")) << "a backup was left in /var/tmp";
  EXPECT_EQ(LeftoversFor("/tmp", "out.bin"), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoLastingPlaceForTheBackup,
    ::testing::Values(LastingPlaceCase{"InPlaceVarTmpInMemory", true, false, LastingPlace::kInMemory},
                      LastingPlaceCase{"TwoFilesVarTmpInMemory", false, false, LastingPlace::kInMemory},
                      LastingPlaceCase{"InPlaceVarTmpClosed", true, false, LastingPlace::kClosed},
                      LastingPlaceCase{"TwoFilesVarTmpClosed", false, false, LastingPlace::kClosed},
                      LastingPlaceCase{"RootInPlaceVarTmpInMemory", true, true, LastingPlace::kInMemory}),
    [](const auto& param) { return std::string(param.param.name); });

// On a full copy-on-write file system even writing over existing blocks needs new space, and so
// may putting the old content back. Whatever happens, the user keeps a complete copy: the output
// as it was, the new content, or a backup the report names.
TEST(Overwrite, FullCopyOnWriteFileSystemNeverLosesTheContent) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system image";
  std::string reason;
  const std::optional<uid_t> user = UnprivilegedUser(reason);
  if (!user) GTEST_SKIP() << reason;
  const ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  scratch.MakeDirectory("mnt");
  scratch.MakeDirectory("tmp", 0700);
  ASSERT_EQ(chown((scratch / "tmp").c_str(), *user, *user), 0);
  const std::string image = scratch / "btrfs.img";
  WriteFile(image, "");
  // This sets the length without writing anything, so the image is a sparse file and takes up real
  // space only as the file system in it is filled.
  ASSERT_EQ(truncate(image.c_str(), 160 << 20), 0);
  EnterPrivateMountNamespace();
  // Mixed block groups hold data and metadata together, so once the fillers have used up the space
  // there is no separate reserve of one kind. Either command failing, whether missing or refused,
  // skips the test.
  if (!CaptureOutput({"mkfs.btrfs", "-q", "-f", "--mixed", image}) ||
      !CaptureOutput({"mount", "-o", "loop", image, scratch / "mnt"})) {
    GTEST_SKIP() << "no btrfs image can be made and mounted here (mkfs.btrfs, loop devices)";
  }
  const std::string mnt = scratch / "mnt";
  const std::string data = SampleBytes(40 << 20, 16);
  WriteFile(mnt + "/data.bin", data);
  ASSERT_EQ(chown((mnt + "/data.bin").c_str(), *user, *user), 0);
  // 400 blocks of 1 MiB are far more than the 160 MiB image can hold, so the loop is meant to end
  // at its break. The number only bounds it.
  for (int filler = 0; filler < 400; ++filler) {
    std::ofstream file(mnt + "/filler" + std::to_string(filler), std::ios::binary);
    const std::string block(1 << 20, 'f');
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    // The stream may still hold the bytes in its buffer, and a full file system shows only when
    // they are handed to the kernel. Without the flush, the check below could miss the failure.
    file.flush();
    if (!file) break;
  }
  // This applies to the root directory of the mounted file system, so it has to follow the mount.
  // The user may write "data.bin" but not create a file beside it, which leaves overwriting behind
  // a backup in TMPDIR.
  ASSERT_EQ(chmod(mnt.c_str(), 0755), 0);

  const ToolResult result = RunTool({.arguments = {"data.bin"},
                                     .environment = {"TMPDIR=" + scratch / "tmp"},
                                     .workingDirectory = mnt,
                                     .runAsUser = user});
  std::ifstream file(mnt + "/data.bin", std::ios::binary);
  const std::string after(std::istreambuf_iterator<char>(file), {});
  // The tool prints this text followed by a path in quotes when it keeps a backup. If it is
  // absent, backup stays empty and the checks below expect the output itself to be complete.
  const std::size_t kept = result.console.find("Sicherung der neuen Fassung: \"");
  std::optional<std::string> backup;
  if (kept != std::string::npos) {
    const std::size_t start = kept + std::strlen("Sicherung der neuen Fassung: \"");
    // The path runs from behind the opening quote to the next one: with start at 100 and the
    // closing quote at 130, the 30 characters from 100 to 129 are taken.
    std::ifstream saved(result.console.substr(start, result.console.find('"', start) - start),
                        std::ios::binary);
    backup = std::string(std::istreambuf_iterator<char>(saved), {});
  }
  umount2(mnt.c_str(), MNT_DETACH);

  // The order of the cases matters. Success is judged by the output alone. After a failure a named
  // backup must hold the new content, and the output may then be in any state; without one the
  // output must be exactly as it was.
  if (result.exitStatus == 0) {
    EXPECT_EQ(after, ReferenceReverse(data));
  } else if (backup) {
    EXPECT_EQ(*backup, ReferenceReverse(data)) << result.console;
  } else {
    EXPECT_NE(result.console.find("EWriteError"), std::string::npos) << result.console;
    EXPECT_EQ(after, data);
  }
  // Any file still in TMPDIR must be one that the report told the user about.
  if (!backup) {
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "tmp"));
  }
}

// ---------------------------------------------------------------------------------------------
// Kills that no program can catch.

// The one name a SIGKILL can leave: in the instant from the link of the unnamed file under its
// hidden name to the removal of what the exchange displaced, that name holds the new or the old
// content, whole. Anything else left, or a name holding part of a file, fails.
TEST(Kill, SigkillAtAnyMomentOfAReplaceLeavesOldOrNewAndAtMostTheExchangesHiddenName) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(48 << 20, 11);
  const std::string old = SampleBytes(1 << 20, 12);
  scratch.Write("in.bin", data);
  const std::string reversed = ReferenceReverse(data);
  const auto whole = [&](const std::optional<std::string>& content) {
    return content && (*content == old || *content == reversed);
  };
  const auto isExchangeName = [](const std::string& name) {
    const std::string prefix = ".out.bin.torvexa-";
    return name.size() == prefix.size() + 8 && name.starts_with(prefix);
  };
  for (const int delayMs : {0, 1, 3, 6, 10, 15, 25, 40, 60, 90, 130, 200}) {
    scratch.Write("out.bin", old);
    ToolProcess tool({.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(tool.Pid(), SIGKILL);
    static_cast<void>(tool.Wait());
    EXPECT_TRUE(whole(scratch.Read("out.bin"))) << "mixed content after SIGKILL at " << delayMs << " ms";
    Names entries = scratch.Entries();
    std::erase_if(entries, [&](const std::string& name) {
      if (!isExchangeName(name)) return false;
      EXPECT_TRUE(whole(scratch.Read(name)))
          << name << " holds part of a file after SIGKILL at " << delayMs << " ms";
      std::filesystem::remove(scratch / name);
      return true;
    });
    EXPECT_EQ(entries, (Names{"in.bin", "out.bin"})) << "after SIGKILL at " << delayMs << " ms";
  }
}

// ---------------------------------------------------------------------------------------------
// Shared sticky directories: root never writes into, or through, what another user planted.

class StickyDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
    if (geteuid() != 0) GTEST_SKIP() << "the planted files must belong to another user than the caller";
    std::string reason;
    user_ = UnprivilegedUser(reason);
    if (!user_) GTEST_SKIP() << reason;
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    // Mode 01777 is that of /tmp: everyone may create files, but only the owner of a file or of
    // the directory, or root, may rename or remove it. The vault beside it is closed to the user,
    // so its content can change only through root.
    scratch_.MakeDirectory("shared", 01777);
    scratch_.MakeDirectory("vault", 0700);
    scratch_.Write("vault/conf", "root's secret configuration");
    scratch_.Write("in.bin", SampleBytes(5000));
  }

  // Makes something under shared/ and hands it to the other user. The callback must return 0 on
  // success, as the system calls used for it do.
  void Plant(const std::string& name, const std::function<int(const char*)>& make) const {
    const std::string path = scratch_ / ("shared/" + name);
    ASSERT_EQ(make(path.c_str()), 0) << path;
    // lchown changes the link itself. chown would follow it: "link" would give root's
    // configuration to the user, and "dangling" would fail because its target does not exist.
    ASSERT_EQ(lchown(path.c_str(), *user_, *user_), 0);
  }

  ScratchDirectory scratch_;
  std::optional<uid_t> user_;
};

TEST_F(StickyDirectory, PlantedLinksFilesAndFifosAreRefusedWhateverTheSysctls) {
  const std::string vault = scratch_ / "vault/conf";
  Plant("link", [&](const char* path) { return symlink(vault.c_str(), path); });
  Plant("dangling", [&](const char* path) { return symlink((scratch_ / "vault/new").c_str(), path); });
  Plant("file", [](const char* path) { return close(open(path, O_WRONLY | O_CREAT | O_EXCL, 0666)); });
  Plant("fifo", [](const char* path) { return mkfifo(path, 0666); });
  ASSERT_EQ(chmod((scratch_ / "shared/file").c_str(), 0666), 0);

  for (const char* sysctl : {"0", "1"}) {
    const ProtectionSysctls protections(sysctl);
    for (const char* planted : {"link", "dangling", "file", "fifo"}) {
      const std::string output = std::string("shared/") + planted;
      ExpectReport(RunTool({.arguments = {"in.bin", output}, .workingDirectory = scratch_.Path()}), kGreeting,
                   "EFCreateError", "Cannot create file " + output + ".");
    }
    // As an input, the link is not followed either: the program's own walk, which also tells
    // whether an input is there, refuses it whatever the kernel's rule.
    const ToolResult inPlace = RunTool({.arguments = {"shared/link"}, .workingDirectory = scratch_.Path()});
    ExpectReport(inPlace, kGreeting + OverwriteNotice("shared/link"), "EFOpenError",
                 "Cannot open file shared/link.");
  }
  EXPECT_EQ(scratch_.Read("vault/conf"), "root's secret configuration");
  EXPECT_FALSE(scratch_.Read("vault/new"));
  EXPECT_EQ(scratch_.Read("shared/file"), "");
}

// The user's own file, converted in place by root, while the user renames a link to one of
// root's files over its name again and again.
TEST_F(StickyDirectory, LinkSwappedOverTheInputDuringARunInPlaceChangesNoRootFile) {
  const std::string victim = scratch_ / "vault/conf";
  const std::string shared = scratch_ / "shared";
  const std::string original = *scratch_.Read("vault/conf");
  scratch_.Write("shared/evil.bin", SampleBytes(1 << 20, 13));
  ASSERT_EQ(chown((scratch_ / "shared/evil.bin").c_str(), *user_, *user_), 0);

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The group has to go first: after setuid the process is no longer root and may not change its
    // group. If either call fails the child ends, rather than swapping files as root.
    if (setgid(*user_) != 0 || setuid(*user_) != 0) _exit(1);
    const std::string name = shared + "/evil.bin";
    const std::string link = shared + "/.link";
    const std::string file = shared + "/.file";
    for (;;) {
      [[maybe_unused]] const int linked = symlink(victim.c_str(), link.c_str());
      // rename puts the link in place of the file in one step, so a name is there at each moment
      // and a run meets either the link or a regular file. The rename at the end of the loop swaps
      // a file back in the same way.
      rename(link.c_str(), name.c_str());
      const int made = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (made >= 0) {
        [[maybe_unused]] const ssize_t written = write(made, "user data", 9);
        close(made);
      }
      rename(file.c_str(), name.c_str());
    }
  }
  for (int run = 0; run < 60; ++run) {
    // The result is dropped because it depends on which of the two the run met, and on when. What
    // counts is the state of root's file after all 60 runs.
    static_cast<void>(RunTool({.arguments = {"shared/evil.bin"}, .workingDirectory = scratch_.Path()}));
  }
  // The child loops without end, so only a signal stops it. It is reaped before the checks, so
  // that nothing is still being renamed while they look.
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(scratch_.Read("vault/conf"), original);
  EXPECT_EQ(scratch_.Entries(), (Names{"in.bin", "shared", "vault"}));
}

// ---------------------------------------------------------------------------------------------
// What a replaced file carries over.

TEST(Attributes, SetIdBitsNeverCarryOntoNewContent) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(1000));
  scratch.Write("setuid.bin", "old", 04755);
  scratch.Write("setgid.bin", "old", 02755);
  scratch.Write("linked.bin", "old", 04755);
  // The file now has two names and one inode. The checks after the loop show that the tool gives
  // "linked.bin" a new file instead of writing through to the shared one.
  ASSERT_EQ(link((scratch / "linked.bin").c_str(), (scratch / "other-name.bin").c_str()), 0);
  for (const char* output : {"setuid.bin", "setgid.bin", "linked.bin"}) {
    ASSERT_EQ(RunTool({.arguments = {"in.bin", output}, .workingDirectory = scratch.Path()}).exitStatus, 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so 04755 and 02755 must
    // both have become plain 0755.
    EXPECT_EQ(scratch.Status(output).st_mode & 07777, 0755U) << output;
  }
  // The other name keeps the old file, whose bits are its own affair.
  EXPECT_EQ(scratch.Read("other-name.bin"), "old");
  EXPECT_EQ(scratch.Status("other-name.bin").st_mode & 07777, 04755U);
}

// Builds the list as bytes for setxattr: 4 for the version and 8 for each of the five entries, 44
// in all. The fields of Entry leave no padding between them, so the struct can be copied as it
// stands.
std::string AccessControlList(uid_t extraUser) {
  // The system's binary form: a version, then (tag, permissions, id) for each entry.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  // In order: owner, the extra user, owning group, mask and others, where 6 is read and write and
  // 4 is read only. A list that names a user needs a mask, and entries that name nobody carry the
  // id 0xFFFFFFFF.
  const std::array<Entry, 5> entries = {{{0x01, 6, 0xFFFFFFFF},
                                         {0x02, 6, extraUser},
                                         {0x04, 4, 0xFFFFFFFF},
                                         {0x10, 6, 0xFFFFFFFF},
                                         {0x20, 4, 0xFFFFFFFF}}};
  std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
  for (const Entry& entry : entries) bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return bytes;
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  std::array<char, 4096> value{};
  const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
  // A missing attribute and one longer than 4096 bytes both give nullopt, so two empty results
  // compare as equal. A caller that wants to see an attribute carried over must know that it was
  // there before.
  if (length < 0) return std::nullopt;
  return std::string(value.data(), static_cast<std::size_t>(length));
}

TEST(Attributes, UserAttributesAndTheAccessControlListCarryOver) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(1000));
  scratch.Write("out.bin", "old", 0640);
  const std::string output = scratch / "out.bin";
  const std::string acl = AccessControlList(65534);
  if (setxattr(output.c_str(), "user.origin", "bench-7", 7, 0) != 0 ||
      setxattr(output.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes or access control lists: "
                 << std::strerror(errno);
  }
  const std::optional<std::string> aclBefore = Attribute(output, "system.posix_acl_access");
  // Read after the list was set, because setting it changes the mode: the group bits now show the
  // mask, so 0640 has become 0664.
  const mode_t modeBefore = scratch.Status("out.bin").st_mode & 07777;

  ASSERT_EQ(RunTool({.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path()}).exitStatus, 0);
  EXPECT_EQ(Attribute(output, "user.origin"), "bench-7");
  EXPECT_EQ(Attribute(output, "system.posix_acl_access"), aclBefore);
  EXPECT_EQ(scratch.Status("out.bin").st_mode & 07777, modeBefore);
}

// ---------------------------------------------------------------------------------------------
// Outputs named by one of the descriptors the tool was started with.

std::string ReadDescriptor(int descriptor) {
  std::string bytes;
  std::array<char, 65536> chunk{};
  // Ends at the end of the data or at an error. On a pipe the end comes only when every writing
  // descriptor is closed, the test's own included.
  for (ssize_t got = 0; (got = read(descriptor, chunk.data(), chunk.size())) > 0;) {
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// What the descriptor a case hands the tool leads to.
enum class Sink {
  kPipe,          // a pipe the test reads while the tool runs
  kAppendedFile,  // "log", opened for appending
  kRemovedFile,   // a file whose name was removed after it was opened
  kReadOnlyFile,  // "readonly", opened for reading only
};

// Where the greeting goes: to standard output, unless the output is standard output, when it goes
// to standard error, unless that leads to the output too.
enum class Greeting { kOnStandardOutput, kOnStandardError, kNowhere };

struct DescriptorCase {
  const char* name;
  Sink sink;
  const char* prior;   // what the sink holds before the run
  int number;          // the sink's descriptor number in the tool
  const char* output;  // the name the tool is given for it
  bool errorsToSink;   // standard error leads to the sink too
  std::size_t length;  // of the input
  bool refused;
  Greeting greeting;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) { *out << c.name; }

// The sink of a case, made before the run and read back after it.
class DescriptorSink {
 public:
  DescriptorSink(const ScratchDirectory& scratch, Sink kind, const std::string& prior) : kind_(kind) {
    switch (kind) {
      case Sink::kPipe: {
        int ends[2] = {-1, -1};
        // With O_CLOEXEC neither end survives into the tool under its original number, where an
        // extra writing end would keep the pipe from ending.
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnd_ = ends[0];
        toolEnd_ = ends[1];
        return;
      }
      case Sink::kAppendedFile:
        name_ = "log";
        scratch.Write(name_, prior);
        toolEnd_ = open((scratch / name_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        break;
      case Sink::kRemovedFile:
        scratch.Write("gone", prior);
        // Opened for reading as well, since a file without a name can later be read only through a
        // descriptor. The duplicate below stays with the test when the tool's end is closed, and
        // it keeps the file alive after the unlink.
        toolEnd_ = open((scratch / "gone").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        readEnd_ = dup(toolEnd_);
        EXPECT_EQ(unlink((scratch / "gone").c_str()), 0);
        break;
      case Sink::kReadOnlyFile:
        name_ = "readonly";
        scratch.Write(name_, prior);
        toolEnd_ = open((scratch / name_).c_str(), O_RDONLY | O_CLOEXEC);
        break;
    }
    // Only the kinds with a name get here with one. For them the test later checks that the name
    // still leads to this inode.
    if (!name_.empty()) inode_ = scratch.Status(name_).st_ino;
  }
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;
  ~DescriptorSink() {
    CloseToolEnd();
    if (readEnd_ >= 0) close(readEnd_);
  }

  [[nodiscard]] bool IsOpen() const {
    return toolEnd_ >= 0 && (kind_ != Sink::kRemovedFile || readEnd_ >= 0);
  }
  [[nodiscard]] int ToolEnd() const { return toolEnd_; }
  [[nodiscard]] const std::string& Name() const { return name_; }  // empty when it has none
  [[nodiscard]] ino_t Inode() const { return inode_; }

  void CloseToolEnd() {
    if (toolEnd_ >= 0) close(toolEnd_);
    // The reset lets this be called twice: Run closes the descriptor early, and the destructor
    // calls it again.
    toolEnd_ = -1;
  }

  // Runs the tool with the sink's descriptor handed over: the pipe is read while it runs, so it
  // never fills; a file once it has ended.
  std::pair<ToolResult, std::string> Run(const ToolOptions& options, const ScratchDirectory& scratch) {
    ToolProcess tool(options);
    // The tool has its own copy by now. If the test kept this one open, reading the pipe below
    // would wait forever for its end.
    CloseToolEnd();
    if (kind_ == Sink::kPipe) {
      // The pipe is read before the wait. A Linux pipe holds 64 KiB by default, so a tool writing
      // 700000 bytes would block, and waiting for it first would never end.
      std::string landed = ReadDescriptor(readEnd_);
      return {tool.Wait(), std::move(landed)};
    }
    ToolResult result = tool.Wait();
    if (kind_ == Sink::kRemovedFile) {
      // The duplicate shares its file position with the descriptor the tool wrote through, so it
      // stands behind the new data and has to go back to the start.
      EXPECT_EQ(lseek(readEnd_, 0, SEEK_SET), 0);
      return {std::move(result), ReadDescriptor(readEnd_)};
    }
    return {std::move(result), scratch.Read(name_).value_or("(gone)")};
  }

 private:
  Sink kind_;
  std::string name_;
  int toolEnd_ = -1;
  int readEnd_ = -1;
  ino_t inode_ = 0;
};

class Descriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, OutputLandsInTheFileTheDescriptorLeadsTo) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const DescriptorCase& c = GetParam();
  const ScratchDirectory scratch;
  const std::string data = SampleBytes(c.length, 5);
  scratch.Write("in.bin", data);
  DescriptorSink sink(scratch, c.sink, c.prior);
  ASSERT_TRUE(sink.IsOpen());

  ToolOptions options{.arguments = {"in.bin", c.output}, .workingDirectory = scratch.Path()};
  // Standard output is handed over through its own option, any other number through the list of
  // descriptors.
  if (c.number == 1) {
    options.standardOutput = StandardOutput::kGiven;
    options.givenOutput = sink.ToolEnd();
  } else {
    options.descriptors.emplace_back(c.number, sink.ToolEnd());
  }
  if (c.errorsToSink) {
    options.descriptors.emplace_back(2, sink.ToolEnd());
  } else {
    // Captured apart from standard output, so that the test can tell on which of the two the
    // greeting appeared.
    options.separateErrors = true;
  }
  const auto [result, landed] = sink.Run(options, scratch);

  if (c.refused) {
    ExpectReport(result, kGreeting, "EFCreateError", std::string("Cannot create file ") + c.output + ".");
    EXPECT_EQ(landed, c.prior);
  } else {
    EXPECT_EQ(result.exitStatus, 0) << result.console << result.errors;
    // Nothing but the data reaches the output, after what it held.
    EXPECT_TRUE(landed == c.prior + ReferenceReverse(data))
        << landed.size() << " bytes landed for " << std::strlen(c.prior) << " + " << data.size();
    EXPECT_EQ(result.console, c.greeting == Greeting::kOnStandardOutput ? kGreeting : "");
  }
  EXPECT_EQ(result.errors, c.greeting == Greeting::kOnStandardError ? kGreeting : "");
  Names left{"in.bin"};
  if (!sink.Name().empty()) {
    left.insert(sink.Name());
    // The same inode shows that the tool wrote through the descriptor, or left the file alone when
    // it refused, and did not put a new file at the name.
    EXPECT_EQ(scratch.Status(sink.Name()).st_ino, sink.Inode());
  }
  EXPECT_EQ(scratch.Entries(), left);
}

// Most of the pipe cases send more than the 64 KiB a pipe holds by default, so their data must be
// read while it is written. In the appending case the 14 bytes already there stay in front, which
// makes 300014 in the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Descriptors,
    ::testing::Values(DescriptorCase{"StandardOutputAsAPipeByDevStdout", Sink::kPipe, "", 1, "/dev/stdout",
                                     false, 700000, false, Greeting::kOnStandardError},
                      DescriptorCase{"StandardOutputAsAPipeByProcSelfFd", Sink::kPipe, "", 1,
                                     "/proc/self/fd/1", false, 700000, false, Greeting::kOnStandardError},
                      DescriptorCase{"StandardOutputAsAPipeByDevFd", Sink::kPipe, "", 1, "/dev/fd/1", false,
                                     700000, false, Greeting::kOnStandardError},
                      DescriptorCase{"PipeAtAnotherDescriptor", Sink::kPipe, "", 7, "/dev/fd/7", false,
                                     300000, false, Greeting::kOnStandardOutput},
                      DescriptorCase{"StandardOutputOpenedForAppendingIsAppendedTo", Sink::kAppendedFile,
                                     "earlier lines\n", 1, "/dev/stdout", false, 300000, false,
                                     Greeting::kOnStandardError},
                      DescriptorCase{"DescriptorOfARemovedFileIsWrittenThrough", Sink::kRemovedFile, "", 7,
                                     "/dev/fd/7", false, 50000, false, Greeting::kOnStandardOutput},
                      DescriptorCase{"StandardErrorOnTheSamePipePrintsNothing", Sink::kPipe, "", 1,
                                     "/dev/stdout", true, 20000, false, Greeting::kNowhere},
                      DescriptorCase{"DescriptorNotOpenForWritingIsRefused", Sink::kReadOnlyFile, "old", 5,
                                     "/dev/fd/5", false, 4, true, Greeting::kOnStandardOutput}),
    [](const ::testing::TestParamInfo<DescriptorCase>& each) { return std::string(each.param.name); });

// ---------------------------------------------------------------------------------------------
// Names that lead nowhere, and runs that meet on one file.

TEST(Links, LoopAsOutputIsRefused) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  scratch.Write("in.bin", "data");
  // Each link names the other, so following either never reaches a file and the kernel gives up
  // with ELOOP. The checks below see that both are still links, so neither was replaced by the
  // output.
  ASSERT_EQ(symlink("b", (scratch / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (scratch / "b").c_str()), 0);
  ExpectReport(RunTool({.arguments = {"in.bin", "a"}, .workingDirectory = scratch.Path()}), kGreeting,
               "EFCreateError", "Cannot create file a.");
  EXPECT_TRUE(S_ISLNK(scratch.Status("a").st_mode));
  EXPECT_TRUE(S_ISLNK(scratch.Status("b").st_mode));
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "a", "b"}));
}

TEST(Turns, TwoRunsInPlaceOnOneFileGiveTheOriginalBack) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  // Reversing twice gives the original, so the content shows whether the runs took turns. If both
  // had read the same version, the later one would have replaced the result of the earlier and one
  // reversal would remain. 24 MiB make it likely that the two overlap.
  const std::string original = SampleBytes(24 << 20, 9);
  for (int round = 0; round < 4; ++round) {
    scratch.Write("data.bin", original);
    ToolProcess first({.arguments = {"data.bin"}, .workingDirectory = scratch.Path()});
    ToolProcess second({.arguments = {"data.bin"}, .workingDirectory = scratch.Path()});
    EXPECT_EQ(first.Wait().exitStatus, 0);
    EXPECT_EQ(second.Wait().exitStatus, 0);
    EXPECT_TRUE(scratch.Read("data.bin") == original) << "round " << round << ": one rewrite was lost";
    EXPECT_EQ(scratch.Entries(), (Names{"data.bin"}));
  }
}

}  // namespace
}  // namespace torvexa::testing
