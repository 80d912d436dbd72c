/*
 * Runs a program as a child under chosen streams, limits, signals and user, and gathers its output
 * and its end. The constructor prepares the streams and arguments before fork; the child then
 * applies the options and execs, while the parent keeps just the reading ends. Wait drains those
 * ends, reaps the child and builds the result, against one deadline fixed at the start. endStatus_
 * links the methods: once it is set the child has been reaped, and the waiting loops and the
 * destructor leave its pid alone.
 */
#include "support/tool_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace torvexa::testing {

namespace {

constexpr uid_t kSpareUid = 65534;  // nobody on Debian

// _exit skips the exit handlers and buffered output the child copied from the test process. A
// failed setup step reaches the test as exit status 127, as a failed exec does.
[[noreturn]] void ChildFails() { _exit(127); }

void DropPrivileges(uid_t user) {
  // A normal user running the tests is the unprivileged user already, and may not setgroups.
  if (geteuid() == user && geteuid() != 0) return;
  const gid_t group = static_cast<gid_t>(user);
  // The order matters: setgroups and setgid need root's rights, which setuid gives up for good,
  // since for root it sets the real, effective and saved ids.
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) ChildFails();
}

// The test runner may have been started ignoring signals (a shell's background job ignores
// SIGINT and SIGQUIT, nohup SIGHUP) or blocking them; the tool starts as from an interactive
// shell, with every signal at its default and none blocked, so that each signal a test sends
// does what it would do there.
void ResetSignals() {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (signalNumber == SIGKILL || signalNumber == SIGSTOP) continue;
    // The C library keeps a few real-time signals for itself and refuses them: no matter.
    static_cast<void>(signal(signalNumber, SIG_DFL));
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) ChildFails();
}

std::string Described(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

}  // namespace

std::string FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

std::string ToolBinary() { return FromEnvironment("TORVEXA_TEST_BINARY", TORVEXA_BINARY); }

std::string ToolLauncher() { return FromEnvironment("TORVEXA_TEST_LAUNCHER", ""); }

bool TestingWindowsBuild() { return FromEnvironment("TORVEXA_TEST_PLATFORM", "") == "windows"; }

std::string ToolModuleName() {
  const std::string binary = ToolBinary();
  const std::size_t slash = binary.rfind('/');
  return slash == std::string::npos ? binary : binary.substr(slash + 1);
}

ToolProcess::ToolProcess(const ToolOptions& options) {
  std::vector<std::string> argumentStore = options.command;
  if (argumentStore.empty()) {
    if (!ToolLauncher().empty()) argumentStore.push_back(ToolLauncher());
    argumentStore.push_back(ToolBinary());
  }
  argumentStore.insert(argumentStore.end(), options.arguments.begin(), options.arguments.end());
  description_ = Described(argumentStore);
  std::vector<std::string> environmentStore = options.environment;
  std::vector<char*> environment;
  for (std::string& variable : environmentStore) environment.push_back(variable.data());
  std::vector<char*> argv;
  argv.reserve(argumentStore.size() + 1);
  for (std::string& argument : argumentStore) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int childOutput = -1;
  switch (options.standardOutput) {
    case StandardOutput::kPipe:
    case StandardOutput::kBrokenPipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      console_ = ends[0];
      childOutput = ends[1];
      // With the reading end closed before fork, the child's write finds no reader and raises
      // SIGPIPE, which ResetSignals has put back to its default.
      if (options.standardOutput == StandardOutput::kBrokenPipe) {
        close(console_);
        console_ = -1;
      }
      break;
    }
    case StandardOutput::kTerminal: {
      int terminal = -1;
      struct termios raw {};
      cfmakeraw(&raw);
      if (openpty(&console_, &terminal, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
      fcntl(console_, F_SETFD, FD_CLOEXEC);
      fcntl(terminal, F_SETFD, FD_CLOEXEC);
      childOutput = terminal;
      break;
    }
    case StandardOutput::kDevFull:
      childOutput = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case StandardOutput::kClosed:
      break;
    case StandardOutput::kGiven:
      // A duplicate, so that closing childOutput in the parent leaves the test's descriptor open.
      // Numbered 3 or more, it is not overwritten when the child puts its standard streams on 0 to
      // 2.
      childOutput = fcntl(options.givenOutput, F_DUPFD_CLOEXEC, 3);
      break;
  }
  int childErrors = -1;
  if (options.separateErrors) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    errors_ = ends[0];
    childErrors = ends[1];
  }
  const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);

  deadline_ = std::chrono::steady_clock::now() + options.deadline;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ResetSignals();
    if (options.standardOutput == StandardOutput::kTerminal) setsid();
    if (dup2(nullInput, STDIN_FILENO) < 0) ChildFails();
    if (childOutput >= 0) {
      if (dup2(childOutput, STDOUT_FILENO) < 0) ChildFails();
    } else {
      close(STDOUT_FILENO);
    }
    if (childErrors >= 0 && dup2(childErrors, STDERR_FILENO) < 0) ChildFails();
    struct rlimit openFiles {};
    if (getrlimit(RLIMIT_NOFILE, &openFiles) != 0) ChildFails();
    // dup2 refuses a number at or above the soft limit, so the limit goes up to the hard one
    // first. Lowering it afterwards closes nothing: with a limit of 10, a descriptor placed at 20
    // stays open.
    if (options.openFileLimit) {
      openFiles.rlim_cur = openFiles.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &openFiles) != 0) ChildFails();
    }
    for (const auto& [number, descriptor] : options.descriptors) {
      if (dup2(descriptor, number) < 0) ChildFails();
    }
    for (const int number : options.closedDescriptors) close(number);
    if (options.openFileLimit) {
      openFiles.rlim_cur = *options.openFileLimit;
      if (setrlimit(RLIMIT_NOFILE, &openFiles) != 0) ChildFails();
    }
    if (chdir(options.workingDirectory.c_str()) != 0) ChildFails();
    if (options.umask) umask(*options.umask);
    if (options.fileSizeLimit) {
      // The tool itself must cope with SIGXFSZ at its default; a Windows program under Wine
      // knows no such signal, so there the test spares it.
      static_cast<void>(signal(SIGXFSZ, TestingWindowsBuild() ? SIG_IGN : SIG_DFL));
      const struct rlimit limit { *options.fileSizeLimit, *options.fileSizeLimit };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails();
    }
    if (options.runAsUser) DropPrivileges(*options.runAsUser);
    // putenv stores the pointer itself, so the string must stay in place until exec.
    for (char* variable : environment) putenv(variable);
    if (options.addressSpaceLimit) {
      const struct rlimit limit { *options.addressSpaceLimit, *options.addressSpaceLimit };
      if (setrlimit(RLIMIT_AS, &limit) != 0) ChildFails();
    }
    execvp(argv[0], argv.data());
    ChildFails();
  }
  // The parent must let go of the writing ends: while it held one, the stream would never reach
  // its end and Wait would run into the deadline.
  if (childOutput >= 0) close(childOutput);
  if (childErrors >= 0) close(childErrors);
  close(nullInput);
}

ToolProcess::~ToolProcess() {
  // Without an end status the child has not been reaped, so its pid cannot have passed to another
  // process and the signal reaches the right one.
  if (!endStatus_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (console_ >= 0) close(console_);
  if (errors_ >= 0) close(errors_);
}

std::string ToolProcess::ReadAvailable() {
  if (console_ < 0) return {};
  std::string fresh;
  for (;;) {
    struct pollfd ready {
      console_, POLLIN, 0
    };
    // A timeout of 0 makes poll report without waiting, so read is called just when bytes are
    // there. They also go to received_, so the console text from Wait still holds them.
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
    char chunk[4096];
    const ssize_t got = read(console_, chunk, sizeof chunk);
    if (got <= 0) break;
    fresh.append(chunk, static_cast<std::size_t>(got));
  }
  received_ += fresh;
  return fresh;
}

namespace {

// What is left of the time until `deadline`, in whole milliseconds for poll().
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Never negative, since poll would take that as no limit. The cast drops fractions, so with 0.7
  // ms left this gives 0, which the callers treat as the deadline reached.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// SIGKILL ends a stopped child too and cannot be caught, so the wait here needs no limit of its
// own. Storing the status ends the callers' loops, and as ADD_FAILURE records the failure and goes
// on, Wait still returns what was read.
void ToolProcess::KillAtDeadline(const char* waitingFor) {
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  endStatus_ = status;
  ADD_FAILURE() << "the tool was still running at its deadline, " << waitingFor
                << ", and was killed: " << description_;
}

ToolResult ToolProcess::Wait() {
  std::string errors;
  // Both streams at once, so that a tool that fills one while the test reads the other cannot
  // hang the two.
  struct Stream {
    int descriptor;
    std::string* into;
  };
  std::vector<Stream> open;
  if (console_ >= 0) open.push_back({console_, &received_});
  if (errors_ >= 0) open.push_back({errors_, &errors});
  bool timedOut = false;
  while (!open.empty()) {
    std::vector<struct pollfd> ready;
    for (const Stream& stream : open) ready.push_back({stream.descriptor, POLLIN, 0});
    const int left = MillisecondsUntil(deadline_);
    if (left == 0) {
      // A child already reaped by WaitUntilStopped is not killed: another process then holds the
      // output open, and the text read so far becomes the result.
      timedOut = !endStatus_;
      break;
    }
    const int count = poll(ready.data(), ready.size(), left);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    // Goes backwards because erasing a stream shifts those after it, which have been handled; for
    // the rest, open and ready still match by index.
    for (std::size_t at = ready.size(); at-- > 0;) {
      if (ready[at].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(open[at].descriptor, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The end of a pipe, or EIO once the terminal's last writer is gone.
      if (got <= 0) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      open[at].into->append(chunk, static_cast<std::size_t>(got));
    }
  }
  if (timedOut) KillAtDeadline("with its output still open");
  while (!endStatus_) {
    int status = 0;
    // waitpid has no timeout, so the child is asked again every 2 ms, with the deadline checked in
    // between.
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      endStatus_ = status;
    } else if (ended < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid");
    } else if (MillisecondsUntil(deadline_) == 0) {
      KillAtDeadline("after closing its output");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const int status = *endStatus_;
  ToolResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.console = received_;
  result.cause = TakeCauseLine(errors);
  result.errors = std::move(errors);
  return result;
}

std::string TakeCauseLine(std::string& errors) {
  // The console's lines end in CR LF, the cause line in LF alone.
  if (!errors.ends_with('\n') || errors.ends_with("\r\n")) return {};
  // Searches from before the final LF for the one that ends the previous line. For "a", LF,
  // "torvexa: x: y", LF, 16 bytes in all, it is found at 1, the line starts at 2 and is 13 long,
  // and "a" with its LF stays. For a lone LF, size() - 2 wraps to npos, the LF itself is found,
  // and start is the end of the string, where the comparison fails.
  const std::size_t previous = errors.rfind('\n', errors.size() - 2);
  const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
  if (errors.compare(start, 9, "torvexa: ") != 0) return {};
  std::string line = errors.substr(start, errors.size() - 1 - start);
  errors.erase(start);
  return line;
}

bool ToolProcess::WaitUntilStopped() {
  while (!endStatus_) {
    int status = 0;
    // WUNTRACED makes a stop count as a change. A stop leaves endStatus_ empty, as the child lives
    // on; an end is stored, since waitpid reports it once and Wait needs it later.
    const pid_t changed = waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (changed == pid_ && WIFSTOPPED(status)) return true;
    if (changed == pid_) {
      endStatus_ = status;
    } else if (changed < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid");
    } else if (MillisecondsUntil(deadline_) == 0) {
      KillAtDeadline("before it stopped at its step");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return false;
}

void ToolProcess::Continue() const { kill(pid_, SIGCONT); }

ToolResult RunTool(const ToolOptions& options) {
  ToolProcess process(options);
  return process.Wait();
}

std::optional<std::string> CaptureOutput(const std::vector<std::string>& arguments) {
  std::vector<std::string> store = arguments;
  std::vector<char*> argv;
  argv.reserve(store.size() + 1);
  for (std::string& argument : store) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(ends[1], STDOUT_FILENO) < 0) ChildFails();
    execvp(argv[0], argv.data());
    ChildFails();
  }
  close(ends[1]);
  std::string output;
  char chunk[4096];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. If
  // fork failed, no writer is left, the loop ends at once and the check below returns nullopt.
  for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

std::optional<uid_t> UnprivilegedUser(std::string& reason) {
  if (geteuid() != 0) {
    reason =
        "only root can run the tool as another user, and the tests run as uid " + std::to_string(geteuid());
    return std::nullopt;
  }
  const std::string binary = ToolBinary();
  const pid_t child = fork();
  if (child == 0) {
    // Done in a child because the drop cannot be undone. access goes by the real uid, which setuid
    // has changed too, so the answer is the spare user's.
    DropPrivileges(kSpareUid);
    _exit(access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kSpareUid;
  reason = "the tests run as root and uid 65534 cannot execute " + binary +
           " (a directory above it is closed to other users), so no unprivileged run is possible";
  return std::nullopt;
}

bool UserWhomModesBind(std::optional<uid_t>& user, std::string& reason) {
  // Cleared first, so that a true answer with an empty user means to run the tool as the tests'
  // own user.
  user.reset();
  if (geteuid() != 0) return true;
  user = UnprivilegedUser(reason);
  return user.has_value();
}

}  // namespace torvexa::testing
