#include "support/protection_sysctls.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace torvexa::testing {
namespace {

// Returns when the other end of the pipe is closed.
void WaitForEnd(int descriptor) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = read(descriptor, &byte, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
}

std::string PathOf(const std::string& name) { return "/proc/sys/fs/" + name; }

bool Write(const std::string& name, const std::string& value) {
  std::ofstream file(PathOf(name));
  file << value << '\n';
  file.flush();
  return static_cast<bool>(file);
}

// The keeper: a process of its own session whose parent has ended, so that neither a signal to
// the test's process group nor a kill of the test's process tree reaches it. It holds the lock
// until the values are back, so no other test reads them in between.
[[noreturn]] void KeepUntilReleased(int release, int restored, const std::vector<std::string>& saved) {
  setsid();
  for (const int ignored : {SIGINT, SIGTERM, SIGHUP}) static_cast<void>(signal(ignored, SIG_IGN));
  if (fork() != 0) _exit(0);
  // Standard output may be the test runner's pipe, which must not wait for the keeper.
  const int null = open("/dev/null", O_RDWR);
  for (int standard = 0; standard < 3; ++standard) dup2(null, standard);
  WaitForEnd(release);
  for (std::size_t index = 0; index < saved.size(); ++index)
    Write(ProtectionSysctls::kNames[index], saved[index]);
  close(restored);
  _exit(0);
}

}  // namespace

std::string ProtectionSysctls::Read(const std::string& name) {
  std::ifstream file(PathOf(name));
  std::string value;
  std::getline(file, value);
  return value;
}

std::vector<std::string> ProtectionSysctls::ReadAtRest() {
  std::vector<std::string> values;
  const int lock = open(PathOf(kNames[0]).c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = lock >= 0 && flock(lock, LOCK_EX) == 0;
  for (const char* name : kNames) values.push_back(locked ? Read(name) : std::string());
  if (lock >= 0) close(lock);
  return values;
}

ProtectionSysctls::ProtectionSysctls(const std::string& value) {
  // A lock on the sysctl itself, shared by every process on the machine that uses this class,
  // with no file of its own to leave behind.
  const int lock = open(PathOf(kNames[0]).c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << PathOf(kNames[0]) << ": " << std::strerror(errno);
    if (lock >= 0) close(lock);
    return;
  }
  std::vector<std::string> saved;
  for (const char* name : kNames) {
    saved.push_back(Read(name));
    if (saved.back().empty()) {
      ADD_FAILURE() << "cannot read " << PathOf(name);
      close(lock);
      return;
    }
  }
  int release[2];
  int restored[2];
  if (pipe2(release, O_CLOEXEC) != 0 || pipe2(restored, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(lock);
    return;
  }
  const pid_t starter = fork();
  if (starter == 0) {
    close(release[1]);
    close(restored[0]);
    KeepUntilReleased(release[0], restored[1], saved);
  }
  close(release[0]);
  close(restored[1]);
  close(lock);
  release_ = release[1];
  restored_ = restored[0];
  if (starter < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  int status = 0;
  waitpid(starter, &status, 0);
  for (const char* name : kNames) {
    if (!Write(name, value)) ADD_FAILURE() << "cannot set " << PathOf(name) << " to " << value;
  }
}

ProtectionSysctls::~ProtectionSysctls() {
  if (release_ >= 0) close(release_);
  if (restored_ >= 0) {
    WaitForEnd(restored_);
    close(restored_);
  }
}

}  // namespace torvexa::testing
