// Runs the built torvexa binary as a child process with a chosen kind of standard output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace torvexa::testing {

enum class StandardOutput {
  kPipe,        // a pipe the test reads
  kTerminal,    // a pseudo-terminal in raw mode, which the test reads
  kDevFull,     // every write fails with ENOSPC
  kClosed,      // file descriptor 1 not open
  kBrokenPipe,  // a pipe whose reader is already gone
  kGiven,       // ToolOptions::givenOutput, a descriptor the test opened
};

inline void PrintTo(StandardOutput kind, std::ostream* out) {
  constexpr const char* kNames[] = {"pipe", "terminal", "/dev/full", "closed", "broken pipe", "given"};
  *out << kNames[static_cast<int>(kind)];
}

struct ToolOptions {
  std::vector<std::string> arguments{};  // after the program name
  // Runs this in place of the tool, with `arguments` after it (a launcher that starts the tool).
  std::vector<std::string> command{};
  std::vector<std::string> environment{};  // NAME=value, added to the test's own
  std::string workingDirectory = ".";
  StandardOutput standardOutput = StandardOutput::kPipe;
  std::optional<uid_t> runAsUser{};  // drops to this uid and its gid before exec
  // RLIMIT_FSIZE, with SIGXFSZ at its default as a shell leaves it (ignored for a Windows build)
  std::optional<rlim_t> fileSizeLimit{};
  std::optional<mode_t> umask{};
  int givenOutput = -1;                            // with StandardOutput::kGiven
  std::vector<std::pair<int, int>> descriptors{};  // (number in the tool, the test's descriptor)
  std::vector<int> closedDescriptors{};            // numbers not open in the tool, 0 to 2 included
  // RLIMIT_NOFILE, set after `descriptors` are in place, which may lie above it
  std::optional<rlim_t> openFileLimit{};
  std::optional<rlim_t> addressSpaceLimit{};  // RLIMIT_AS in bytes, as `ulimit -v` sets it
  bool separateErrors = false;                // standard error to ToolResult::errors, not the test's own
  // How long the tool may run, from its start to the end of Wait(): a tool still running then
  // is killed, and the test fails saying so.
  std::chrono::seconds deadline{300};
};

struct ToolResult {
  std::optional<int> exitStatus;  // when it exited
  std::optional<int> signal;      // when a signal ended it
  std::string console;            // all it wrote to standard output
  std::string errors;             // all it wrote to standard error, with separateErrors, but `cause`
  // The cause line that ended what it wrote to standard error, without its LF; empty when none.
  std::string cause;
};

// Takes the cause line ("torvexa: NAME: CAUSE" and LF) off the end of `errors` and returns it
// without its LF; empty, with `errors` as it was, when none ends it.
std::string TakeCauseLine(std::string& errors);

class ToolProcess {
 public:
  explicit ToolProcess(const ToolOptions& options);
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  // Kills a child that is still running.
  ~ToolProcess();

  [[nodiscard]] pid_t Pid() const { return pid_; }

  // What the child has written so far and is readable now, without waiting.
  std::string ReadAvailable();

  // Reads the console to its end and waits for the child, until the deadline of its options.
  ToolResult Wait();

  // Waits, until the deadline, for the child to stop itself (SIGSTOP), as the paused build of
  // the tool does at its step; false when it ended or ran on instead. Continue() resumes it.
  bool WaitUntilStopped();
  void Continue() const;

 private:
  // Kills a child still running at the deadline and fails the test, saying what it waited for.
  void KillAtDeadline(const char* waitingFor);

  pid_t pid_ = -1;
  std::string description_;  // the command line, for messages
  std::chrono::steady_clock::time_point deadline_;
  std::optional<int> endStatus_;
  int console_ = -1;  // read end of the pipe or terminal; -1 for other kinds
  int errors_ = -1;   // read end of the standard error pipe
  std::string received_;
};

ToolResult RunTool(const ToolOptions& options);

// Runs a program found on PATH and returns what it wrote to standard output, or nothing when it
// could not be run or failed.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& arguments);

// The path of the binary under test: TORVEXA_TEST_BINARY when set, else the one just built.
std::string ToolBinary();

// The program that runs the binary, such as wine for a Windows build (TORVEXA_TEST_LAUNCHER);
// empty when it runs by itself.
std::string ToolLauncher();

// True when the binary under test is a Windows build (TORVEXA_TEST_PLATFORM=windows).
bool TestingWindowsBuild();

// The module name the tool gives in its error reports: the binary's file name.
std::string ToolModuleName();

// The uid of a user other than root, for cases a root process would not see; nullopt when the
// tests cannot run the tool as such a user (and say why in `reason`): always when they do not
// run as root, since only root can start the tool as another user.
std::optional<uid_t> UnprivilegedUser(std::string& reason);

// Who runs the tool in a case that file modes must bind, which they do not bind root: another
// user (UnprivilegedUser) when the tests run as root, else the tests' own user (nullopt in
// `user`). False, with the reason, when root finds no other user to run the tool as.
bool UserWhomModesBind(std::optional<uid_t>& user, std::string& reason);

}  // namespace torvexa::testing
