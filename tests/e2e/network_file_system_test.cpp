// Outputs on file systems that lack what the tool prefers (unnamed files, rename flags, hard
// links), that report a failed write only at fsync or close, or that take a rename flag and do
// a plain rename: each played by the tests' own FUSE file system over a backing directory. And
// the access control list of a replaced file in a directory with a default one.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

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
constexpr std::chrono::milliseconds kPoll{10};

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

Names EntriesOf(const std::string& directory) {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The tests' FUSE file system in one of its modes, mounted over a fresh backing directory for
// the life of the object.
class FuseMount {
 public:
  explicit FuseMount(const std::string& mode) {
    std::filesystem::create_directory(Backing());
    std::filesystem::create_directory(MountPoint());
    if (std::string(TORVEXA_TEST_FS_BINARY).empty()) {
      reason_ = "the tests were built without libfuse3's headers (apt-get install libfuse3-dev fuse3)";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = std::string("no usable /dev/fuse: ") + std::strerror(errno);
      return;
    }
    server_ = fork();
    if (server_ == 0) {
      execl(TORVEXA_TEST_FS_BINARY, TORVEXA_TEST_FS_BINARY, mode.c_str(), Backing().c_str(),
            MountPoint().c_str(), LogPath().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(kPoll)) {
      struct statfs facts {};
      if (statfs(MountPoint().c_str(), &facts) == 0 && facts.f_type == kFuseMagic) return;
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        reason_ = "the FUSE file system could not be mounted (see its message above)";
        return;
      }
    }
    reason_ = "the FUSE file system did not come up within 20 s";
  }

  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  ~FuseMount() {
    if (server_ <= 0) return;
    if (umount2(MountPoint().c_str(), MNT_DETACH) != 0) {
      static_cast<void>(CaptureOutput({"fusermount3", "-u", "-z", MountPoint()}));
    }
    for (int waited = 0; waited < 500 && waitpid(server_, nullptr, WNOHANG) == 0; ++waited)
      std::this_thread::sleep_for(kPoll);
    if (kill(server_, SIGKILL) == 0) waitpid(server_, nullptr, 0);
  }

  // Empty when mounted; else why not.
  [[nodiscard]] const std::string& Reason() const { return reason_; }
  [[nodiscard]] std::string Backing() const { return work_ / "backing"; }
  [[nodiscard]] std::string MountPoint() const { return work_ / "mnt"; }

  // The calls the file system served, one per line.
  [[nodiscard]] std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(LogPath()).value_or(""));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // The backing directory's entries once the file system has let go of files closed by a
  // process that ended (FUSE hands it those closes after the process is gone).
  [[nodiscard]] Names EntriesOnceSettled(const Names& expected) const {
    // Within 30 seconds, as the other waits of the tests: the server may be slow to be given
    // the closes on a busy machine.
    Names names = EntriesOf(Backing());
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         names != expected && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(kPoll);
      names = EntriesOf(Backing());
    }
    return names;
  }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(Backing() + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.flush()) << "cannot write " << name;
  }

  [[nodiscard]] std::optional<std::string> Read(const std::string& name) const {
    return ReadFile(Backing() + "/" + name);
  }

 private:
  [[nodiscard]] std::string LogPath() const { return work_ / "calls.log"; }

  ScratchDirectory work_;
  pid_t server_ = -1;
  std::string reason_;
};

enum class Run { kNewOutput, kReplace, kInPlace };

struct Server {
  const char* mode;
  bool writesFail;  // its fsync or close of a written file fails with EDQUOT
};

constexpr std::array kServers = {
    Server{"plain", false},           Server{"no-hard-links", false}, Server{"destructive-exchange", false},
    Server{"lost-link-reply", false}, Server{"quota-at-close", true}, Server{"quota-at-sync", true},
};

using FuseCase = std::tuple<Server, Run>;

void PrintTo(const Server& server, std::ostream* out) { *out << server.mode; }
void PrintTo(Run run, std::ostream* out) {
  constexpr std::array kNames = {"new output", "replace", "in place"};
  *out << kNames[static_cast<std::size_t>(run)];
}

std::string CaseName(const ::testing::TestParamInfo<FuseCase>& info) {
  constexpr std::array kRuns = {"NewOutput", "Replace", "InPlace"};
  std::string mode = std::get<0>(info.param).mode;
  std::string name;
  for (std::size_t at = 0; at < mode.size(); ++at) {
    if (mode[at] == '-') continue;
    name += at == 0 || mode[at - 1] == '-' ? static_cast<char>(std::toupper(mode[at])) : mode[at];
  }
  return name + "_" + kRuns[static_cast<std::size_t>(std::get<1>(info.param))];
}

class NetworkFileSystem : public ::testing::TestWithParam<FuseCase> {};

// Published whole, or refused with the old content kept; nothing of the run's left beside it.
TEST_P(NetworkFileSystem, OutputIsCompleteOrKeepsItsOldContent) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const auto [server, run] = GetParam();
  const FuseMount mount(server.mode);
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();

  const std::string input = SampleBytes(300 << 10);
  const std::string oldOutput = SampleBytes(100 << 10, 5);
  const std::string output = run == Run::kInPlace ? "data.bin" : "out.bin";
  mount.Write("data.bin", input);
  if (run == Run::kReplace) mount.Write("out.bin", oldOutput);
  const Names before = EntriesOf(mount.Backing());
  std::vector<std::string> arguments = {"data.bin"};
  if (run != Run::kInPlace) arguments.push_back("out.bin");

  const ToolResult result = RunTool({.arguments = arguments, .workingDirectory = mount.MountPoint()});

  const std::string console = kGreeting + (run == Run::kInPlace ? OverwriteNotice("data.bin") : "");
  if (server.writesFail) {
    ExpectReport(result, console, "EWriteError", "Stream write error.");
    EXPECT_EQ(mount.EntriesOnceSettled(before), before);
    EXPECT_EQ(mount.Read(output), run == Run::kInPlace   ? std::optional(input)
                                  : run == Run::kReplace ? std::optional(oldOutput)
                                                         : std::nullopt);
  } else {
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_EQ(result.console, console);
    Names after = before;
    after.insert(output);
    EXPECT_EQ(mount.EntriesOnceSettled(after), after);
    EXPECT_EQ(mount.Read(output), ReferenceReverse(input));
  }
  if (run != Run::kInPlace) {
    EXPECT_EQ(mount.Read("data.bin"), input);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkFileSystem,
                         ::testing::Combine(::testing::ValuesIn(kServers),
                                            ::testing::Values(Run::kNewOutput, Run::kReplace, Run::kInPlace)),
                         CaseName);

class NameTakenMeanwhile : public ::testing::TestWithParam<const char*> {};

// A file someone puts at the new output's name while the tool runs is never replaced, whatever
// the server does with rename flags and links.
TEST_P(NameTakenMeanwhile, FileThatAppearedIsKeptAndTheRunRefused) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const FuseMount mount(GetParam());
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  const ScratchDirectory inputs;
  MakeFifo(inputs / "in.fifo");
  ToolProcess tool({.arguments = {inputs / "in.fifo", "out.bin"}, .workingDirectory = mount.MountPoint()});
  const int fifo = OpenFifoWhenReaderArrives(inputs / "in.fifo");
  WriteAll(fifo, SampleBytes(1 << 20));
  ASSERT_TRUE(WaitForUnnamedFileIn(tool.Pid(), mount.MountPoint())) << "no temporary file appeared";
  mount.Write("out.bin", "someone else's");
  close(fifo);
  const ToolResult result = tool.Wait();

  ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file out.bin.");
  EXPECT_EQ(mount.Read("out.bin"), "someone else's");
  EXPECT_EQ(mount.EntriesOnceSettled(Names{"out.bin"}), Names{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(Servers, NameTakenMeanwhile,
                         ::testing::Values("plain", "no-hard-links", "destructive-exchange",
                                           "lost-link-reply"),
                         [](const auto& param) {
                           std::string name;
                           for (const char* at = param.param; *at != '\0'; ++at) {
                             if (*at != '-') name += *at;
                           }
                           return name;
                         });

// A server that takes rename flags without honouring them would let a new output replace a
// file another client made at its name after the kernel looked: on FUSE the tool uses no flags.
TEST(RacingClient, FileAnotherClientMadeAtTheNameIsKept) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const FuseMount mount("racing-client");
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  mount.Write("data.bin", SampleBytes(10000));

  const ToolResult result =
      RunTool({.arguments = {"data.bin", "out.bin"}, .workingDirectory = mount.MountPoint()});

  ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file out.bin.");
  EXPECT_EQ(mount.Read("out.bin"), "another client's");
  EXPECT_EQ(mount.EntriesOnceSettled(Names{"data.bin", "out.bin"}), (Names{"data.bin", "out.bin"}));
}

// A file of an ordinary file system that ends before the length it reports was cut short
// while it was read: a read error, with the output untouched. The server here reports lengths
// as sysfs does, but only the kernel's own attribute file systems are read to their end.
TEST(ShortFile, EndingBeforeItsLengthIsAReadError) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const FuseMount mount("page-lengths");
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  mount.Write("short.bin", "18 bytes of sysfs\n");
  mount.Write("out.bin", "old");
  struct stat status {};
  ASSERT_EQ(stat((mount.MountPoint() + "/short.bin").c_str(), &status), 0);
  ASSERT_EQ(status.st_size, 4096) << "the server does not report the page-sized length";

  const ToolResult result =
      RunTool({.arguments = {"short.bin", "out.bin"}, .workingDirectory = mount.MountPoint()});

  ExpectReport(result, kGreeting, "EReadError", "Stream read error.");
  EXPECT_EQ(mount.Read("out.bin"), "old");
  EXPECT_EQ(mount.EntriesOnceSettled(Names{"out.bin", "short.bin"}), (Names{"out.bin", "short.bin"}));
}

struct MisansweredRenameCase {
  const char* name;
  const char* mode;
  bool inPlace;
  bool renamed;  // the server did the rename, whatever it answered
};

void PrintTo(const MisansweredRenameCase& c, std::ostream* out) { *out << c.name; }

class RenameAnswer : public ::testing::TestWithParam<MisansweredRenameCase> {};

// What the run reports is what the output's name holds after the rename, whatever the server
// answered: the new content with exit 0, or the old content and `Cannot create file`, and in
// neither case anything of the run's, nor a file libfuse hid because the run held it open.
TEST_P(RenameAnswer, RunReportsWhatTheNameHolds) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const MisansweredRenameCase& c = GetParam();
  const FuseMount mount(c.mode);
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  const std::string input = SampleBytes(200 << 10, 63);
  const std::string oldOutput = SampleBytes(50 << 10, 64);
  const std::string output = c.inPlace ? "data.bin" : "out.bin";
  mount.Write("data.bin", input);
  if (!c.inPlace) mount.Write("out.bin", oldOutput);
  std::vector<std::string> arguments = {"data.bin"};
  if (!c.inPlace) arguments.push_back("out.bin");

  const ToolResult result =
      RunTool({.arguments = arguments, .workingDirectory = mount.MountPoint(), .separateErrors = true});

  const std::string console = kGreeting + (c.inPlace ? OverwriteNotice("data.bin") : "");
  if (c.renamed) {
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_EQ(result.console, console);
    EXPECT_TRUE(mount.Read(output) == ReferenceReverse(input)) << output << " is not the new content";
  } else {
    ExpectReport(result, console, "EFCreateError", "Cannot create file " + output + ".");
    // A success the server answered for a rename it did not do is told as such.
    if (std::string_view(c.mode) == "unfulfilled-rename") {
      EXPECT_EQ(result.cause,
                "torvexa: " + output + ": the file system acknowledged a rename that it did not do");
    }
    EXPECT_TRUE(mount.Read(output) == (c.inPlace ? input : oldOutput)) << output << " lost its old content";
  }
  const Names expected = c.inPlace ? Names{"data.bin"} : Names{"data.bin", "out.bin"};
  EXPECT_EQ(mount.EntriesOnceSettled(expected), expected);
  if (!c.inPlace) {
    EXPECT_TRUE(mount.Read("data.bin") == input) << "the input changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RenameAnswer,
    ::testing::Values(MisansweredRenameCase{"NotDoneReplace", "unfulfilled-rename", false, false},
                      MisansweredRenameCase{"NotDoneInPlace", "unfulfilled-rename", true, false},
                      MisansweredRenameCase{"DoneButEioReplace", "rename-then-eio", false, true},
                      MisansweredRenameCase{"DoneButEioInPlace", "rename-then-eio", true, true},
                      MisansweredRenameCase{"DoneButEioCachedReplace", "rename-then-eio-cached", false, true},
                      MisansweredRenameCase{"DoneButEioCachedInPlace", "rename-then-eio-cached", true, true},
                      MisansweredRenameCase{"NotDoneEioCachedReplace", "eio-not-renamed-cached", false,
                                            false},
                      MisansweredRenameCase{"NotDoneEioCachedInPlace", "eio-not-renamed-cached", true, false},
                      MisansweredRenameCase{"RenumberedReplace", "path-inode-numbers", false, true},
                      MisansweredRenameCase{"RenumberedInPlace", "path-inode-numbers", true, true}),
    [](const auto& param) { return std::string(param.param.name); });

struct OrderCase {
  const char* name;
  Run run;
  const char* sync;     // the call that makes the content durable
  const char* publish;  // the call that gives it the output's name
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class PublicationOrder : public ::testing::TestWithParam<OrderCase> {};

// The name appears only for content the file system has synced and whose every handle was
// closed, so that after a crash the name stands for the whole content or is absent, and a
// failure reported at close is seen before anything is published.
TEST_P(PublicationOrder, ContentIsSyncedAndClosedBeforeItGetsTheName) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const FuseMount mount("plain");
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  mount.Write("data.bin", SampleBytes(50000));
  if (GetParam().run == Run::kReplace) mount.Write("out.bin", "old");

  ASSERT_EQ(
      RunTool({.arguments = {"data.bin", "out.bin"}, .workingDirectory = mount.MountPoint()}).exitStatus, 0);

  const std::vector<std::string> calls = mount.Calls();
  const std::string publishPrefix = std::string(GetParam().publish) + " /.out.bin.torvexa-";
  const auto published = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.starts_with(publishPrefix) && call.ends_with(" /out.bin");
  });
  ASSERT_NE(published, calls.end()) << "no " << GetParam().publish << " of a hidden file to /out.bin";
  const std::string hidden = published->substr(std::strlen(GetParam().publish) + 1,
                                               published->size() - std::strlen(GetParam().publish) - 10);
  EXPECT_NE(std::find(calls.begin(), published, std::string(GetParam().sync) + " " + hidden), published)
      << "not synced before it was published";
  EXPECT_NE(std::find(calls.begin(), published, "close-written " + hidden), published)
      << "not closed before it was published";
  EXPECT_EQ(std::count_if(published, calls.end(),
                          [](const std::string& call) { return call.starts_with("close-written "); }),
            0)
      << "still open for writing when it was published";
  // A hidden name removed while a handle is open stays as a .nfsXXXX on NFS.
  const auto removed = std::find(published, calls.end(), "unlink " + hidden);
  if (GetParam().run == Run::kNewOutput) {
    ASSERT_NE(removed, calls.end()) << "the hidden name was not removed";
    EXPECT_EQ(std::count_if(removed, calls.end(),
                            [](const std::string& call) { return call.starts_with("close"); }),
              0)
        << "the hidden name was removed while the file was open";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PublicationOrder,
                         ::testing::Values(OrderCase{"NewOutput", Run::kNewOutput, "fdatasync", "link"},
                                           OrderCase{"Replace", Run::kReplace, "fsync", "rename"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Where no unnamed file can be made, the hidden named file that becomes a new output gets its
// input's read and write bits (and write for its owner) less the umask, as an unnamed one does.
TEST(NamedNewOutput, IsNoMoreOpenThanItsInput) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE is a Linux file system";
  const FuseMount mount("plain");
  if (!mount.Reason().empty()) GTEST_SKIP() << mount.Reason();
  for (const auto& [input, output] :
       {std::pair<mode_t, mode_t>{0600, 0600}, {0640, 0640}, {0666, 0644}, {0444, 0644}, {0755, 0644}}) {
    SCOPED_TRACE(std::to_string(input));
    mount.Write("data.bin", SampleBytes(5000));
    ASSERT_EQ(chmod((mount.Backing() + "/data.bin").c_str(), input), 0);
    std::filesystem::remove(mount.Backing() + "/out.bin");
    ASSERT_EQ(
        RunTool({.arguments = {"data.bin", "out.bin"}, .workingDirectory = mount.MountPoint(), .umask = 022})
            .exitStatus,
        0);
    struct stat status {};
    ASSERT_EQ(stat((mount.Backing() + "/out.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, output);
  }
}

// ---------------------------------------------------------------------------------------------
// A replaced file in a directory whose default access control list would hand it to others.

std::optional<std::string> AccessAcl(const std::string& path) {
  std::array<char, 4096> value{};
  const ssize_t length = getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
  if (length < 0) return std::nullopt;
  return std::string(value.data(), static_cast<std::size_t>(length));
}

struct AclCase {
  const char* name;
  const char* ownAcl;  // setfacl -m entries of the old file, or none
  bool inPlace;
};

void PrintTo(const AclCase& c, std::ostream* out) { *out << c.name; }

class ExactAcl : public ::testing::TestWithParam<AclCase> {};

TEST_P(ExactAcl, ReplacedFileHasTheOldFilesAccessListAndModeAndNoInheritedOne) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "POSIX access control lists";
  const ScratchDirectory scratch;
  scratch.MakeDirectory("shared", 0770);
  const std::string output = scratch / "shared/g";
  const std::string content = SampleBytes(20000);
  scratch.Write("in.bin", content);
  scratch.Write("shared/g", GetParam().inPlace ? content : "old content", 0640);
  // The user 65534 (nobody) stands for someone the directory's default list lets in.
  if (!CaptureOutput({"setfacl", "-d", "-m", "u:65534:rwx", scratch / "shared"}) ||
      !CaptureOutput({"setfacl", "-b", output})) {
    GTEST_SKIP()
        << "setfacl (apt-get install acl) is missing or this file system has no access control lists";
  }
  if (GetParam().ownAcl != nullptr) {
    ASSERT_TRUE(CaptureOutput({"setfacl", "-m", GetParam().ownAcl, output}));
  }
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  const std::optional<std::string> aclBefore = AccessAcl(output);
  const mode_t modeBefore = scratch.Status("shared/g").st_mode & 07777;
  ASSERT_EQ(aclBefore.has_value(), GetParam().ownAcl != nullptr);

  std::vector<std::string> arguments = {GetParam().inPlace ? "shared/g" : "in.bin"};
  if (!GetParam().inPlace) arguments.emplace_back("shared/g");
  ASSERT_EQ(RunTool({.arguments = arguments, .workingDirectory = scratch.Path()}).exitStatus, 0);

  EXPECT_EQ(scratch.Read("shared/g"), ReferenceReverse(content));
  EXPECT_EQ(AccessAcl(output), aclBefore);
  EXPECT_EQ(scratch.Status("shared/g").st_mode & 07777, modeBefore);
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "shared"}));
}

INSTANTIATE_TEST_SUITE_P(OldFiles, ExactAcl,
                         ::testing::Values(AclCase{"NoneOfItsOwnInPlace", nullptr, true},
                                           AclCase{"NoneOfItsOwnTwoNames", nullptr, false},
                                           AclCase{"ItsOwnInPlace", "u:65533:r", true},
                                           AclCase{"ItsOwnTwoNames", "u:65533:r", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A group other than `group` that the caller may give its files: any for root, else one the
// caller belongs to.
std::optional<gid_t> AnotherGroup(gid_t group) {
  if (geteuid() == 0) return group + 1;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(
      static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (const gid_t each : groups) {
    if (each != group) return each;
  }
  return std::nullopt;
}

struct NewAclCase {
  const char* name;
  mode_t input;
  bool otherGroupsDirectory;  // set-group-ID, of a group that is not the input's
  mode_t madeWith;            // what a file made there with this mode gets is what the output gets
};

void PrintTo(const NewAclCase& c, std::ostream* out) { *out << c.name; }

class NewOutputAcl : public ::testing::TestWithParam<NewAclCase> {};

// A new output takes what the directory's default list gives a new file made with its input's
// permission bits, as a file cp makes would: the list narrowed by the input's bits, with no umask
// narrowing it; in a directory that gives it another group, that group only what everyone had.
TEST_P(NewOutputAcl, IsWhatTheDirectorysDefaultListGivesAFileWithTheInputsBits) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "POSIX access control lists";
  const NewAclCase& each = GetParam();
  const ScratchDirectory scratch;
  scratch.MakeDirectory("shared", 0770);
  scratch.Write("in.bin", SampleBytes(20000), each.input);
  if (!CaptureOutput({"setfacl", "-d", "-m", "u:65534:rw,g::rw,o::r", scratch / "shared"})) {
    GTEST_SKIP()
        << "setfacl (apt-get install acl) is missing or this file system has no access control lists";
  }
  if (each.otherGroupsDirectory) {
    const std::optional<gid_t> group = AnotherGroup(scratch.Status("in.bin").st_gid);
    if (!group) GTEST_SKIP() << "the user belongs to no second group to give the directory";
    ASSERT_EQ(chown((scratch / "shared").c_str(), static_cast<uid_t>(-1), *group), 0) << std::strerror(errno);
    ASSERT_EQ(chmod((scratch / "shared").c_str(), 02770), 0);
  }
  constexpr mode_t kUmask = 022;
  const mode_t previous = umask(kUmask);
  const int reference =
      open((scratch / "shared/reference").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, each.madeWith);
  umask(previous);
  ASSERT_GE(reference, 0);
  close(reference);

  ASSERT_EQ(
      RunTool({.arguments = {"in.bin", "shared/new"}, .workingDirectory = scratch.Path(), .umask = kUmask})
          .exitStatus,
      0);

  EXPECT_EQ(AccessAcl(scratch / "shared/new"), AccessAcl(scratch / "shared/reference"));
  EXPECT_TRUE(AccessAcl(scratch / "shared/new").has_value());
  EXPECT_EQ(scratch.Status("shared/new").st_mode & 07777, scratch.Status("shared/reference").st_mode & 07777);
  EXPECT_EQ(scratch.Status("shared/new").st_mode & 07777 & ~each.madeWith, 0U)
      << "more than the input allowed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, NewOutputAcl,
                         ::testing::Values(NewAclCase{"OpenToAll", 0666, false, 0666},
                                           NewAclCase{"ReadableByItsGroup", 0640, false, 0640},
                                           NewAclCase{"ReadableByItsGroupIntoAnotherGroup", 0640, true, 0600},
                                           NewAclCase{"ReadableByAllIntoAnotherGroup", 0664, true, 0644}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torvexa::testing
