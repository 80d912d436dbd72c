#include "support/process_files.hpp"

#include <fcntl.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace torvexa::testing {

namespace {

// The link in /proc of the first file `pid` holds open in `directory` whose name there (" (deleted)"
// when it has none) `wanted` accepts; empty when there is none.
template <class Wanted>
std::filesystem::path HeldFileIn(pid_t pid, const std::string& directory, const Wanted& wanted) {
  std::error_code error;
  const std::string prefix = directory + "/";
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(prefix) && wanted(target.substr(prefix.size()))) return entry.path();
  }
  return {};
}

bool HoldsUnnamedFileIn(pid_t pid, const std::string& directory) {
  return !HeldFileIn(pid, directory, [](const std::string& name) {
            return name.ends_with(" (deleted)") || name.starts_with(".");
          }).empty();
}

// Whether the main thread of `pid` is in a timed sleep, as /proc shows the system call it is in.
bool Sleeps(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(call >> number)) return false;  // "running", or the process is gone
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

}  // namespace

bool WaitForUnnamedFileIn(pid_t pid, const std::string& directory, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!HoldsUnnamedFileIn(pid, directory)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int OpenUnnamedFileOf(pid_t pid, const std::string& directory, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::filesystem::path held =
        HeldFileIn(pid, directory, [](const std::string& name) { return name.ends_with(" (deleted)"); });
    if (!held.empty()) {
      const int file = open(held.c_str(), O_WRONLY | O_CLOEXEC);
      if (file >= 0) return file;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool WaitUntilWaitingForHolder(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!Sleeps(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace torvexa::testing
