// Runs that meet other processes: signals the caller ignored, another run's turn on the same
// file, a lease holder, FIFO peers that come late, and the backup of an output written over: in
// which directory it is made, and when it has a name a crash could leave behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "support/console_text.hpp"
#include "support/expectations.hpp"
#include "support/fifo.hpp"
#include "support/mount_namespace.hpp"
#include "support/process_files.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/signal_launchers.hpp"
#include "support/tool_process.hpp"

namespace torvexa::testing {
namespace {

using Names = std::set<std::string>;

constexpr const char* kPosixOnly = "these cases use POSIX signals, locks, leases and owners";
constexpr uid_t kOtherUser = 65533;  // owns what neither the caller nor root does

// The targets of the links in /proc/<pid>/fd.
std::vector<std::string> OpenFilesOf(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable) targets.push_back(target.string());
  }
  return targets;
}

// The directory of the backup process `pid` holds open: an unnamed file (O_TMPFILE) or a named
// backup. Nothing once `patience` has passed without one.
std::optional<std::string> WaitForBackup(pid_t pid,
                                         std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  constexpr std::string_view kUnnamed = " (deleted)";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (std::string target : OpenFilesOf(pid)) {
      if (target.ends_with(kUnnamed)) target.resize(target.size() - kUnnamed.size());
      const std::string name = std::filesystem::path(target).filename().string();
      if (name.starts_with('#') || name.find(".torvexa-backup-") != std::string::npos)
        return std::filesystem::path(target).parent_path().string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::vector<std::string> targets = OpenFilesOf(pid);
  return std::find(targets.begin(), targets.end(), path) != targets.end();
}

Names EntriesOf(const std::string& directory) {
  Names found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    found.insert(entry.path().filename().string());
  return found;
}

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// A file the unprivileged user may write, in a directory where the user may create nothing, so
// that the tool writes it over behind a backup in the user's own temporary directory.
class ClosedDirectoryRun {
 public:
  // Nothing, with the reason, when the tests cannot run the tool as another user.
  static std::unique_ptr<ClosedDirectoryRun> Make(std::size_t length, std::string& reason) {
    if (geteuid() != 0) {
      reason = "only root can make a directory closed to the user who writes the file in it";
      return nullptr;
    }
    const std::optional<uid_t> user = UnprivilegedUser(reason);
    if (!user) return nullptr;
    return std::unique_ptr<ClosedDirectoryRun>(new ClosedDirectoryRun(*user, length));
  }

  [[nodiscard]] uid_t User() const { return user_; }
  [[nodiscard]] const ScratchDirectory& Scratch() const { return scratch_; }
  [[nodiscard]] std::string TemporaryDirectory() const { return backups_ / "tmp"; }
  [[nodiscard]] std::string Path() const { return scratch_ / "data.bin"; }
  [[nodiscard]] const std::string& Original() const { return original_; }

  // A directory of the user's own beside the temporary one.
  [[nodiscard]] std::string OwnDirectory(const std::string& name, mode_t mode) const {
    backups_.MakeDirectory(name, mode);
    if (chown((backups_ / name).c_str(), user_, user_) != 0 || chmod((backups_ / name).c_str(), mode) != 0)
      throw std::runtime_error("cannot hand " + name + " to the user");
    return backups_ / name;
  }

  void Reset() const {
    scratch_.Write("data.bin", original_);
    if (chown(Path().c_str(), user_, user_) != 0) throw std::runtime_error("chown data.bin");
  }

  // The tool rewriting data.bin in place, as the user, with `temporaryDirectory` as TMPDIR.
  [[nodiscard]] ToolOptions InPlace(std::vector<std::string> command = {}) const {
    return InPlaceWith(TemporaryDirectory(), std::move(command));
  }
  [[nodiscard]] ToolOptions InPlaceWith(const std::string& temporaryDirectory,
                                        std::vector<std::string> command = {}) const {
    return {.arguments = {"data.bin"},
            .command = std::move(command),
            .environment = {"TMPDIR=" + temporaryDirectory},
            .workingDirectory = scratch_.Path(),
            .runAsUser = user_};
  }

 private:
  ClosedDirectoryRun(uid_t user, std::size_t length) : user_(user), original_(SampleBytes(length, 21)) {
    if (chmod(scratch_.Path().c_str(), 0755) != 0 || chmod(backups_.Path().c_str(), 0755) != 0)
      throw std::runtime_error("cannot open the scratch directories to the user");
    static_cast<void>(OwnDirectory("tmp", 0700));
    Reset();
  }

  uid_t user_;
  ScratchDirectory scratch_;
  ScratchDirectory backups_;
  std::string original_;
};

// ---------------------------------------------------------------------------------------------
// A signal the caller ignored or blocked stays so while an output is written over, however long
// it has been pending; one at its default still ends the run, with the output old or new.

struct IgnoredSignalCase {
  const char* name;
  std::vector<std::string> launcher;  // runs the tool with the signal set up; empty: as it is
  int signal;
  bool ignored;  // ignored or blocked by the caller: the run goes on
};

void PrintTo(const IgnoredSignalCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> Trapping(const char* signalName) {
  return {"sh", "-c", std::string("trap '' ") + signalName + "; exec \"$0\" \"$@\"", ToolBinary()};
}

class IgnoredSignals : public ::testing::TestWithParam<IgnoredSignalCase> {};

TEST_P(IgnoredSignals, OverwriteInPlaceReceivingTheSignal) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::string reason;
  // Over 8 MiB, so that a worker thread reads beside the main one.
  const auto run = ClosedDirectoryRun::Make(24 << 20, reason);
  if (!run) GTEST_SKIP() << reason;
  const IgnoredSignalCase& given = GetParam();
  std::vector<std::string> launcher = given.launcher;
  if (launcher.size() == 1) launcher.push_back(ToolBinary());  // nohup, then the tool

  ToolProcess tool(run->InPlace(launcher));
  // The backup exists from the moment the run holds its requests to end.
  ASSERT_TRUE(WaitForBackup(tool.Pid())) << "no backup appeared";
  kill(tool.Pid(), given.signal);
  const ToolResult result = tool.Wait();

  const std::optional<std::string> after = run->Scratch().Read("data.bin");
  ASSERT_TRUE(after);
  if (given.ignored) {
    EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal.value_or(0);
    EXPECT_TRUE(*after == ReferenceReverse(run->Original())) << "the rewrite did not finish";
  } else {
    EXPECT_EQ(result.signal, given.signal);
    EXPECT_TRUE(*after == run->Original() || *after == ReferenceReverse(run->Original())) << "mixed content";
  }
  EXPECT_EQ(run->Scratch().Entries(), (Names{"data.bin"}));
  EXPECT_EQ(EntriesOf(run->TemporaryDirectory()), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Callers, IgnoredSignals,
    ::testing::Values(
        IgnoredSignalCase{"Nohup", {"nohup"}, SIGHUP, true},
        IgnoredSignalCase{"ScriptIgnoringInterrupts", Trapping("INT"), SIGINT, true},
        IgnoredSignalCase{"ScriptIgnoringTerm", Trapping("TERM"), SIGTERM, true},
        IgnoredSignalCase{"ScriptIgnoringQuit", Trapping("QUIT"), SIGQUIT, true},
        IgnoredSignalCase{"CallerBlockingTerm", BlockingSignal("TERM", ToolBinary()), SIGTERM, true},
        IgnoredSignalCase{"CallerBlockingHangUp", BlockingSignal("HUP", ToolBinary()), SIGHUP, true},
        IgnoredSignalCase{"CallerBlockingUser1", BlockingSignal("USR1", ToolBinary()), SIGUSR1, true},
        IgnoredSignalCase{"HangUpAtItsDefault", {}, SIGHUP, false},
        IgnoredSignalCase{"InterruptAtItsDefault", {}, SIGINT, false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// A reader whose turn came after another's starts from the file as the other left it.

// Holds an exclusive lock of the kind the tool takes, as another run would, until released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : descriptor_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (descriptor_ < 0 || fcntl(descriptor_, F_OFD_SETLK, &lock) != 0)
      throw std::runtime_error("lock " + path);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

  [[nodiscard]] int Descriptor() const { return descriptor_; }
  void Release() {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

enum class Change { kReplaced, kRewrittenLonger, kRewrittenShorter };

struct WaitedTurnCase {
  const char* name;
  Change change;
  std::size_t newLength;
};

void PrintTo(const WaitedTurnCase& c, std::ostream* out) { *out << c.name; }

class ReaderThatWaited : public ::testing::TestWithParam<WaitedTurnCase> {};

TEST_P(ReaderThatWaited, ReadsTheFileAsTheHolderLeftIt) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  const std::string old = SampleBytes(1 << 20, 31);
  const std::string fresh = SampleBytes(GetParam().newLength, 32);
  scratch.Write("data.bin", old);
  const std::string path = Canonical(scratch / "data.bin");
  LockHolder holder(path);

  ToolProcess tool({.arguments = {"data.bin", "copy.bin"}, .workingDirectory = scratch.Path()});
  // The run has its input open, has examined it and waits for the turn. Change the file under it
  // then, as a run ahead of it would.
  ASSERT_TRUE(WaitUntilWaitingForHolder(tool.Pid())) << "the run never waited for its turn";
  ASSERT_TRUE(HoldsOpen(tool.Pid(), path)) << "the run waits without its input open";
  switch (GetParam().change) {
    case Change::kReplaced:
      scratch.Write("data.new", fresh);
      ASSERT_EQ(rename((scratch / "data.new").c_str(), path.c_str()), 0);
      break;
    case Change::kRewrittenLonger:
    case Change::kRewrittenShorter:
      ASSERT_EQ(pwrite(holder.Descriptor(), fresh.data(), fresh.size(), 0),
                static_cast<ssize_t>(fresh.size()));
      ASSERT_EQ(ftruncate(holder.Descriptor(), static_cast<off_t>(fresh.size())), 0);
      break;
  }
  holder.Release();
  const ToolResult result = tool.Wait();

  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_TRUE(scratch.Read("copy.bin") == ReferenceReverse(fresh))
      << "the copy is not of the file as it was left";
  EXPECT_EQ(scratch.Entries(), (Names{"copy.bin", "data.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Turns, ReaderThatWaited,
    ::testing::Values(WaitedTurnCase{"Replaced", Change::kReplaced, 1 << 20},
                      WaitedTurnCase{"RewrittenLonger", Change::kRewrittenLonger, 3 << 20},
                      WaitedTurnCase{"RewrittenShorter", Change::kRewrittenShorter, 1000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Turns, ReaderAfterARunInPlaceReadsTheFileAsThatRunLeftIt) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(24 << 20, 33);
  for (int round = 0; round < 3; ++round) {
    scratch.Write("data.bin", original);
    ToolProcess first({.arguments = {"data.bin"}, .workingDirectory = scratch.Path()});
    // Its new content being written, the first run holds its turn.
    ASSERT_TRUE(WaitForUnnamedFileIn(first.Pid(), scratch.Path()));
    ToolProcess second({.arguments = {"data.bin", "copy.bin"}, .workingDirectory = scratch.Path()});
    EXPECT_EQ(first.Wait().exitStatus, 0);
    EXPECT_EQ(second.Wait().exitStatus, 0);
    // The first run left the reversed file; the reader reversed that back.
    EXPECT_TRUE(scratch.Read("copy.bin") == original)
        << "round " << round << ": the reader read the old file";
    EXPECT_EQ(scratch.Entries(), (Names{"copy.bin", "data.bin"}));
  }
}

// Runs in place on one file, all started at once, are each served in turn however long the
// queue before them: a run whose turn came after another's starts over on the file that run
// left, as often as its one wait allowance lets it. Every run ends with exit 0, the file reads as
// the old or the new content at every moment, and an even number of runs gives the original
// back. The file is 64 KiB, so that the turns of all the runs ahead of the last one take a small
// part of its allowance (kPatienceForOtherRuns) even on a loaded machine of two cores.
class RunsAtOnce : public ::testing::TestWithParam<int> {};

TEST_P(RunsAtOnce, InPlaceOnOneFileEachSucceedsInItsTurn) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const int runs = GetParam();
  const ScratchDirectory scratch;
  const std::string original = SampleBytes(64 << 10, 47);
  const std::string reversed = ReferenceReverse(original);
  scratch.Write("data.bin", original);
  // Each stops once it has found the file, before its turn: let go together, they all queue.
  std::vector<std::unique_ptr<ToolProcess>> tools;
  for (int each = 0; each < runs; ++each) {
    tools.push_back(
        std::make_unique<ToolProcess>(ToolOptions{.arguments = {"data.bin"},
                                                  .command = {TORVEXA_PAUSED_BINARY},
                                                  .environment = {"TORVEXA_PAUSE_AT=before-turns"},
                                                  .workingDirectory = scratch.Path()}));
    ASSERT_TRUE(tools.back()->WaitUntilStopped()) << "run " << each << " never reached its turn";
  }
  std::atomic<bool> finished{false};
  std::atomic<int> neitherSeen{0};
  std::thread watcher([&] {
    while (!finished) {
      const std::optional<std::string> seen = scratch.Read("data.bin");
      if (seen != original && seen != reversed) ++neitherSeen;
    }
  });
  for (const auto& tool : tools) tool->Continue();
  for (int each = 0; each < runs; ++each) {
    const ToolResult result = tools[static_cast<std::size_t>(each)]->Wait();
    EXPECT_EQ(result.exitStatus, 0) << "run " << each << ":" << result.console;
  }
  finished = true;
  watcher.join();

  EXPECT_EQ(neitherSeen, 0) << "the file was seen holding neither the old nor the new content";
  EXPECT_TRUE(scratch.Read("data.bin") == (runs % 2 == 0 ? original : reversed))
      << "a rewrite was lost or done twice";
  EXPECT_EQ(scratch.Entries(), (Names{"data.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Turns, RunsAtOnce, ::testing::Values(6, 7, 8),
                         [](const auto& param) { return std::to_string(param.param) + "Runs"; });

// ---------------------------------------------------------------------------------------------
// A lease holder (a file server, an indexer) is asked to let go, and waited for no longer than
// another run would be.

volatile sig_atomic_t gLeaseBroken = 0;
extern "C" void OnLeaseBreak(int /*signal*/) { gLeaseBroken = 1; }

// A process holding a write lease on a file, letting go when asked (after `delay`) or never.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& path, bool letsGo, std::chrono::milliseconds delay = {}) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Held until the wait, so that a break that comes before it is not lost: the run may open
      // the file before this process gets that far.
      sigset_t breakSignal;
      sigset_t waiting;
      sigemptyset(&breakSignal);
      sigaddset(&breakSignal, SIGIO);
      sigprocmask(SIG_BLOCK, &breakSignal, &waiting);
      sigdelset(&waiting, SIGIO);
      signal(SIGIO, letsGo ? OnLeaseBreak : SIG_IGN);
      const int file = open(path.c_str(), O_RDONLY);
      const char taken = file >= 0 && fcntl(file, F_SETLEASE, F_WRLCK) == 0 ? '1' : '0';
      if (write(ready[1], &taken, 1) != 1 || taken == '0') _exit(1);
      while (gLeaseBroken == 0) sigsuspend(&waiting);
      std::this_thread::sleep_for(delay);
      static_cast<void>(fcntl(file, F_SETLEASE, F_UNLCK));
      for (;;) sigsuspend(&waiting);
    }
    close(ready[1]);
    char taken = '0';
    held_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == '1';
    close(ready[0]);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  [[nodiscard]] bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

struct LeaseCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* leased;
  bool letsGo;
  const char* className;  // of the report when the holder never lets go
  const char* message;
};

void PrintTo(const LeaseCase& c, std::ostream* out) { *out << c.name; }

class Leases : public ::testing::TestWithParam<LeaseCase> {};

TEST_P(Leases, HolderIsWaitedForNoLongerThanARun) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const LeaseCase& given = GetParam();
  if (!given.letsGo) {
    // The system takes a lease away itself after this time; the case needs it to outlast the run's wait.
    std::ifstream breakTime("/proc/sys/fs/lease-break-time");
    int seconds = 0;
    if (!(breakTime >> seconds) || seconds < 15)
      GTEST_SKIP() << "fs.lease-break-time is " << seconds
                   << " s: a lease would be broken before the run gave up";
  }
  const ScratchDirectory scratch;
  const std::string input = SampleBytes(1 << 20, 41);
  const std::string oldOutput = SampleBytes(100000, 42);
  scratch.Write("in.bin", input);
  scratch.Write("out.bin", oldOutput);
  std::optional<LeaseHolder> holder(std::in_place, scratch / given.leased, given.letsGo);
  if (!holder->Held()) GTEST_SKIP() << "no write lease can be taken here (fs.leases-enable, the file system)";

  const ToolResult result = RunTool({.arguments = given.arguments, .workingDirectory = scratch.Path()});
  holder.reset();  // the test's own reads would wait on the lease too

  const bool inPlace = given.arguments.size() == 1;
  const std::string before = inPlace ? input : oldOutput;
  const std::string written = inPlace ? "in.bin" : "out.bin";
  if (given.letsGo) {
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    EXPECT_TRUE(scratch.Read(written) == ReferenceReverse(input));
  } else {
    ExpectReport(result, kGreeting + (inPlace ? OverwriteNotice("in.bin") : ""), given.className,
                 given.message);
    EXPECT_TRUE(scratch.Read(written) == before) << "the content changed";
  }
  EXPECT_TRUE(scratch.Read("in.bin") == (inPlace && given.letsGo ? ReferenceReverse(input) : input));
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, Leases,
    ::testing::Values(
        LeaseCase{"InputLetGo", {"in.bin", "out.bin"}, "in.bin", true, "", ""},
        LeaseCase{"OutputLetGo", {"in.bin", "out.bin"}, "out.bin", true, "", ""},
        LeaseCase{"InPlaceLetGo", {"in.bin"}, "in.bin", true, "", ""},
        LeaseCase{"InputHeldForGood",
                  {"in.bin", "out.bin"},
                  "in.bin",
                  false,
                  "EFOpenError",
                  "Cannot open file in.bin."},
        LeaseCase{"OutputHeldForGood",
                  {"in.bin", "out.bin"},
                  "out.bin",
                  false,
                  "EFCreateError",
                  "Cannot create file out.bin."},
        LeaseCase{
            "InPlaceHeldForGood", {"in.bin"}, "in.bin", false, "EFOpenError", "Cannot open file in.bin."}),
    [](const auto& param) { return std::string(param.param.name); });

// Every wait of a run draws on one allowance: a run that waited for its input's lease holder and
// then meets an output another holds locked for good is refused once that allowance is spent,
// not after a second full wait.
TEST(Turns, WaitsAtSeveralFilesShareOneAllowance) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::ifstream breakTime("/proc/sys/fs/lease-break-time");
  int seconds = 0;
  if (!(breakTime >> seconds) || seconds < 15)
    GTEST_SKIP() << "fs.lease-break-time is " << seconds
                 << " s: the lease would be broken before it is let go";
  const ScratchDirectory scratch;
  scratch.Write("in.bin", SampleBytes(100000, 43));
  const std::string oldOutput = SampleBytes(100000, 44);
  scratch.Write("out.bin", oldOutput);
  // Most of the allowance goes to the input's holder, so that a second wait of its own would show.
  constexpr auto kInputHeld = kPatienceForOtherRuns * 4 / 5;
  std::optional<LeaseHolder> holder(std::in_place, scratch / "in.bin", true,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kInputHeld));
  if (!holder->Held()) GTEST_SKIP() << "no write lease can be taken here (fs.leases-enable, the file system)";
  LockHolder lock(scratch / "out.bin");

  // From before the start, the run waits at least as long as the holder keeps the input; from
  // the first pause seen, no longer than one allowance, however slow the start on a busy machine.
  const auto start = std::chrono::steady_clock::now();
  ToolProcess tool({.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path()});
  ASSERT_TRUE(WaitUntilWaitingForHolder(tool.Pid())) << "the run never waited for the input's holder";
  const auto waiting = std::chrono::steady_clock::now();
  const ToolResult result = tool.Wait();
  const auto ended = std::chrono::steady_clock::now();
  holder.reset();
  lock.Release();

  ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file out.bin.");
  EXPECT_TRUE(scratch.Read("out.bin") == oldOutput) << "the content changed";
  EXPECT_GE(ended - start, kInputHeld) << "the input's holder was not waited for";
  // Both waits in full would take kInputHeld + kPatienceForOtherRuns.
  EXPECT_LT(ended - waiting, kPatienceForOtherRuns * 3 / 2) << "the waits added up";
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

// Holds an exclusive lock of the kind the tool takes on `path`, as another run would, for `hold`
// from its start and then lets go; Holds() tells whether it still does.
class TimedLockHolder {
 public:
  TimedLockHolder(const std::string& path, std::chrono::milliseconds hold)
      : lock_(std::make_unique<LockHolder>(path)), until_(std::chrono::steady_clock::now() + hold) {
    letGo_ = std::thread([this] {
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait_until(guard, until_, [this] { return ending_; });
      lock_->Release();
      holds_ = false;
    });
  }
  TimedLockHolder(const TimedLockHolder&) = delete;
  TimedLockHolder& operator=(const TimedLockHolder&) = delete;
  ~TimedLockHolder() {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      ending_ = true;
    }
    changed_.notify_one();
    letGo_.join();
  }

  [[nodiscard]] bool Holds() const { return holds_; }

 private:
  std::unique_ptr<LockHolder> lock_;
  std::chrono::steady_clock::time_point until_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;
  std::atomic<bool> holds_{true};
  std::thread letGo_;
};

// The same with two runs' locks: the input's holder lets go late in the allowance, the output's
// holds on for more than a whole one. One allowance for both ends the run, refused, while the
// output's holder still holds; a fresh wait at the output would last until it let go.
TEST(Turns, LockedInputAndLockedOutputShareOneAllowance) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  const std::string input = SampleBytes(100000, 45);
  const std::string oldOutput = SampleBytes(100000, 46);
  scratch.Write("in.bin", input);
  scratch.Write("out.bin", oldOutput);
  constexpr auto kInputHeld = kPatienceForOtherRuns * 4 / 5;
  constexpr auto kOutputHeld = kPatienceForOtherRuns * 3 / 2;

  ToolResult result;
  bool inputHeldAtTheEnd = false;
  bool outputHeldAtTheEnd = false;
  {
    const TimedLockHolder inputHolder(scratch / "in.bin", kInputHeld);
    const TimedLockHolder outputHolder(scratch / "out.bin", kOutputHeld);
    ToolProcess tool(
        {.arguments = {"in.bin", "out.bin"}, .workingDirectory = scratch.Path(), .separateErrors = true});
    EXPECT_TRUE(WaitUntilWaitingForHolder(tool.Pid())) << "the run never waited for the input's holder";
    result = tool.Wait();
    inputHeldAtTheEnd = inputHolder.Holds();
    outputHeldAtTheEnd = outputHolder.Holds();
  }

  EXPECT_FALSE(inputHeldAtTheEnd) << "the run ended before the input's holder let go";
  EXPECT_TRUE(outputHeldAtTheEnd)
      << "the run was still waiting when the output's holder let go: the waits added up";
  ExpectReport(result, kGreeting, "EFCreateError", "Cannot create file out.bin.");
  EXPECT_EQ(result.cause, "torvexa: out.bin: refused: another run kept the file busy past the wait");
  EXPECT_TRUE(scratch.Read("in.bin") == input);
  EXPECT_TRUE(scratch.Read("out.bin") == oldOutput) << "the content changed";
  EXPECT_EQ(scratch.Entries(), (Names{"in.bin", "out.bin"}));
}

// ---------------------------------------------------------------------------------------------
// FIFOs still wait for their peers as they always did.

TEST(SpecialFiles, FifoInputWhoseWriterComesLaterIsReadWhole) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  MakeFifo(scratch / "in.fifo");
  const std::string data = SampleBytes(300000, 43);
  ToolProcess tool({.arguments = {"in.fifo", "out.bin"}, .workingDirectory = scratch.Path()});
  // Time for a run that did not wait for its writer to find the FIFO empty and stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fifo = OpenFifoWhenReaderArrives(scratch / "in.fifo");
  for (std::size_t at = 0; at < data.size(); at += 100000) {
    WriteAll(fifo, data.substr(at, 100000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(fifo);
  EXPECT_EQ(tool.Wait().exitStatus, 0);
  EXPECT_TRUE(scratch.Read("out.bin") == ReferenceReverse(data));
}

TEST(SpecialFiles, FifoOutputWaitsForItsReader) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  const ScratchDirectory scratch;
  MakeFifo(scratch / "out.fifo");
  const std::string data = SampleBytes(300000, 44);
  scratch.Write("in.bin", data);
  ToolProcess tool({.arguments = {"in.bin", "out.fifo"}, .workingDirectory = scratch.Path()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string received;
  std::thread reader([&] {
    const int fifo = open((scratch / "out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[65536];
    for (ssize_t got = 0; fifo >= 0 && (got = read(fifo, chunk, sizeof chunk)) > 0;)
      received.append(chunk, static_cast<std::size_t>(got));
    if (fifo >= 0) close(fifo);
  });
  const ToolResult result = tool.Wait();
  // A run that failed never opened the FIFO: a writer of the test's own lets the reader go.
  const int release = open((scratch / "out.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) close(release);
  reader.join();
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_TRUE(received == ReferenceReverse(data)) << received.size() << " bytes came through";
}

// ---------------------------------------------------------------------------------------------
// The backup of an output written over: nameless until the output is about to change, and gone
// for good once the run is done.

TEST(BackupWindow, KillBeforeTheOutputChangesLeavesNothing) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::string reason;
  const auto run = ClosedDirectoryRun::Make(24 << 20, reason);
  if (!run) GTEST_SKIP() << reason;
  int caughtBeforeTheChange = 0;
  for (int round = 0; round < 3; ++round) {
    run->Reset();
    ToolProcess tool(run->InPlace());
    ASSERT_TRUE(WaitForBackup(tool.Pid()));
    kill(tool.Pid(), SIGSTOP);
    const bool unchanged = run->Scratch().Read("data.bin") == run->Original();
    const Names backups = EntriesOf(run->TemporaryDirectory());
    kill(tool.Pid(), SIGKILL);
    static_cast<void>(tool.Wait());
    if (unchanged) {
      ++caughtBeforeTheChange;
      EXPECT_EQ(backups, Names{}) << "the backup had a name before the output changed";
      EXPECT_EQ(EntriesOf(run->TemporaryDirectory()), Names{}) << "round " << round << ": a backup was left";
      EXPECT_TRUE(run->Scratch().Read("data.bin") == run->Original());
    } else {
      EXPECT_EQ(backups.size(), 1U) << "the output changed with no backup named";
      std::filesystem::remove_all(run->TemporaryDirectory());
      static_cast<void>(run->OwnDirectory("tmp", 0700));
    }
    EXPECT_EQ(run->Scratch().Entries(), (Names{"data.bin"}));
  }
  EXPECT_GT(caughtBeforeTheChange, 0) << "every kill came after the output had changed";
}

// The order of what reaches the disk, as the system calls show it: the backup's content synced,
// then its name, then its directory, then the output written and synced, then the backup
// removed and the removal synced.
TEST(BackupWindow, BackupIsNamedOnlyOnceSyncedAndItsRemovalIsSynced) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  if (!CaptureOutput({"strace", "-V"})) GTEST_SKIP() << "strace is not installed (Debian package strace)";
  std::string reason;
  const auto run = ClosedDirectoryRun::Make(1 << 20, reason);
  if (!run) GTEST_SKIP() << reason;
  const std::string traces = run->OwnDirectory("trace", 0700);
  const std::string trace = traces + "/calls";
  ToolOptions traced = run->InPlace({"strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                     "trace=fsync,fdatasync,linkat,unlinkat,pwrite64", ToolBinary()});
  // A sanitizer build's leak check cannot work under ptrace and would fail the run.
  traced.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  const ToolResult result = RunTool(traced);
  ASSERT_EQ(result.exitStatus, 0) << result.console;
  ASSERT_TRUE(run->Scratch().Read("data.bin") == ReferenceReverse(run->Original()));
  EXPECT_EQ(EntriesOf(run->TemporaryDirectory()), Names{});

  const std::string output = Canonical(run->Path());
  std::vector<std::string> calls;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  const auto find = [&](std::size_t from, const auto& matches) {
    for (std::size_t at = from; at < calls.size(); ++at) {
      if (matches(calls[at])) return at;
    }
    return calls.size();
  };
  const auto has = [](const std::string& text, std::initializer_list<std::string_view> parts) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
  };
  const auto shown = [&] {
    std::string all;
    for (const std::string& c : calls) all += c + "\n";
    return all;
  };
  const std::size_t named = find(0, [&](const std::string& c) {
    return has(c, {"linkat(", ".torvexa-backup-"});
  });
  ASSERT_LT(named, calls.size()) << shown();
  // The backup goes where it outlives a restart: TMPDIR, or /var/tmp where TMPDIR is in memory.
  // The name's directory is the one linkat was given, as strace shows it: `, 9</var/tmp>, "`.
  const std::string& link = calls[named];
  const std::size_t quoteAt = link.rfind('"', link.find(".torvexa-backup-"));
  const std::size_t closeAt = link.rfind('>', quoteAt);
  const std::size_t openAt = link.rfind('<', closeAt);
  ASSERT_TRUE(quoteAt != std::string::npos && closeAt != std::string::npos && openAt != std::string::npos)
      << link;
  const std::string temporary = link.substr(openAt + 1, closeAt - openAt - 1);
  const std::string directoryFd = "<" + temporary + ">";
  const std::size_t backupSynced = find(0, [&](const std::string& c) {
    return has(c, {"fsync(", temporary + "/#", "(deleted)"});
  });
  const std::size_t nameSynced = find(named, [&](const std::string& c) {
    return has(c, {"fsync(", directoryFd});
  });
  const std::size_t firstWrite = find(0, [&](const std::string& c) {
    return has(c, {"pwrite64(", "<" + output + ">"});
  });
  const std::size_t outputSynced = find(firstWrite, [&](const std::string& c) {
    return has(c, {"fsync(", "<" + output + ">"});
  });
  const std::size_t removed = find(outputSynced, [&](const std::string& c) {
    return has(c, {"unlinkat(", directoryFd, ".torvexa-backup-"});
  });
  const std::size_t removalSynced = find(removed, [&](const std::string& c) {
    return has(c, {"fsync(", directoryFd});
  });
  ASSERT_LT(removalSynced, calls.size()) << shown();
  EXPECT_LT(backupSynced, named) << shown();
  EXPECT_LT(nameSynced, firstWrite) << shown();
  EXPECT_LT(outputSynced, removed) << shown();
}

// ---------------------------------------------------------------------------------------------
// $TMPDIR, judged on the directory opened.

// The given directory, or /var/tmp, which outlives a power cut as /tmp need not.
enum class Place { kGiven, kVarTmp };

struct TemporaryDirectoryCase {
  const char* name;
  // Makes the directory TMPDIR names, for the user, in the run's scratch space; returns TMPDIR.
  std::string (*make)(const ClosedDirectoryRun& run);
  Place expected;
  bool inMemory = false;  // a tmpfs is mounted on the directory made
};

void PrintTo(const TemporaryDirectoryCase& c, std::ostream* out) { *out << c.name; }

std::string OthersDirectory(const ClosedDirectoryRun& run) {
  const std::string directory = run.OwnDirectory("others", 0777);
  if (chown(directory.c_str(), kOtherUser, kOtherUser) != 0) throw std::runtime_error("chown others");
  return directory;
}

std::string LinkTo(const std::string& target, const std::string& link) {
  std::filesystem::create_symlink(target, link);
  return link;
}

const TemporaryDirectoryCase kTemporaryDirectoryCases[] = {
    {"OwnDirectory", [](const ClosedDirectoryRun& run) { return run.OwnDirectory("own", 0700); },
     Place::kGiven},
    {"OwnStickyDirectoryOpenToAll",
     [](const ClosedDirectoryRun& run) { return run.OwnDirectory("sticky", 01777); }, Place::kGiven},
    {"RootsStickyDirectory",
     [](const ClosedDirectoryRun& run) {
       const std::string directory = run.OwnDirectory("roots", 01777);
       if (chown(directory.c_str(), 0, 0) != 0) throw std::runtime_error("chown roots");
       return directory;
     },
     Place::kGiven},
    {"LinkToOwnDirectory",
     [](const ClosedDirectoryRun& run) {
       return LinkTo(run.OwnDirectory("own", 0700), run.TemporaryDirectory() + "-link");
     },
     Place::kGiven},
    {"AnotherUsersDirectory", OthersDirectory, Place::kVarTmp},
    {"LinkToAnotherUsersDirectory",
     [](const ClosedDirectoryRun& run) {
       return LinkTo(OthersDirectory(run), run.TemporaryDirectory() + "-link");
     },
     Place::kVarTmp},
    {"OwnDirectoryOpenToAll", [](const ClosedDirectoryRun& run) { return run.OwnDirectory("open", 0777); },
     Place::kVarTmp},
    {"OwnDirectoryOpenToTheGroup",
     [](const ClosedDirectoryRun& run) { return run.OwnDirectory("group", 0770); }, Place::kVarTmp},
    {"RelativeName", [](const ClosedDirectoryRun&) { return std::string("tmp"); }, Place::kVarTmp},
    {"OwnDirectoryInMemory", [](const ClosedDirectoryRun& run) { return run.OwnDirectory("memory", 0700); },
     Place::kVarTmp, true},
};

// A tmpfs of the user's own on `path`, in a mount namespace of the test's, until it ends.
class MemoryMount {
 public:
  MemoryMount(const std::string& path, uid_t user) : path_(path) {
    const std::string options = "size=64m,mode=0700,uid=" + std::to_string(user);
    mounted_ =
        EnterPrivateMountNamespace() && mount("torvexa-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MemoryMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  MemoryMount(const MemoryMount&) = delete;
  MemoryMount& operator=(const MemoryMount&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

class TemporaryDirectory : public ::testing::TestWithParam<TemporaryDirectoryCase> {};

TEST_P(TemporaryDirectory, BackupGoesWhereItIsSafe) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::string reason;
  const auto run = ClosedDirectoryRun::Make(24 << 20, reason);
  if (!run) GTEST_SKIP() << reason;
  const std::string given = GetParam().make(*run);
  std::optional<MemoryMount> memory;
  if (GetParam().inMemory) {
    memory.emplace(given, run->User());
    if (!memory->Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  ToolProcess tool(run->InPlaceWith(given));
  const std::optional<std::string> place = WaitForBackup(tool.Pid());
  const ToolResult result = tool.Wait();
  ASSERT_TRUE(place) << "no backup appeared";
  EXPECT_EQ(*place, GetParam().expected == Place::kGiven ? Canonical(given) : "/var/tmp");
  EXPECT_EQ(result.exitStatus, 0) << result.console;
  EXPECT_TRUE(run->Scratch().Read("data.bin") == ReferenceReverse(run->Original()));
  if (GetParam().expected == Place::kGiven) {
    EXPECT_EQ(EntriesOf(given), Names{});
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, TemporaryDirectory, ::testing::ValuesIn(kTemporaryDirectoryCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TemporaryDirectoryLink, FlippedDuringTheRunNeverLeadsToAnotherUsersDirectory) {
  if (TestingWindowsBuild()) GTEST_SKIP() << kPosixOnly;
  std::string reason;
  const auto run = ClosedDirectoryRun::Make(8 << 20, reason);
  if (!run) GTEST_SKIP() << reason;
  const std::string own = run->OwnDirectory("own", 0700);
  const std::string others = OthersDirectory(*run);
  const std::string link = run->TemporaryDirectory() + "-link";
  std::filesystem::create_symlink(own, link);
  std::atomic<bool> flipping{true};
  std::thread flipper([&] {
    const std::string next = link + ".next";
    for (bool toOthers = true; flipping.load(); toOthers = !toOthers) {
      std::error_code ignored;
      std::filesystem::remove(next, ignored);
      std::filesystem::create_symlink(toOthers ? others : own, next, ignored);
      std::filesystem::rename(next, link, ignored);
    }
  });
  std::vector<std::string> places;
  for (int round = 0; round < 20; ++round) {
    run->Reset();
    ToolProcess tool(run->InPlaceWith(link));
    const std::optional<std::string> place = WaitForBackup(tool.Pid());
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.console;
    if (place) places.push_back(*place);
  }
  flipping = false;
  flipper.join();
  EXPECT_FALSE(places.empty()) << "no backup was seen";
  for (const std::string& place : places)
    EXPECT_NE(place, Canonical(others)) << "a backup went to another user's directory";
  EXPECT_EQ(EntriesOf(others), Names{});
  EXPECT_EQ(EntriesOf(own), Names{});
}

}  // namespace
}  // namespace torvexa::testing
