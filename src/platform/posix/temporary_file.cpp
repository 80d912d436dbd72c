#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace torvexa {

namespace {

constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler may need: the one temporary file alive at a time, in storage it can
// read without allocating.
std::array<char, PATH_MAX + 1> gPendingRemoval{};
std::atomic<bool> gRemovalArmed{false};

extern "C" void RemoveTemporaryAndDie(int signalNumber) {
  if (gRemovalArmed.load()) unlink(gPendingRemoval.data());
  // The handler was reset on entry, so re-raising ends the process as the signal would have.
  static_cast<void>(raise(signalNumber));
}

void InstallCleanupHandlers() noexcept {
  static const bool installed = [] {
    for (const int signalNumber : kCleanupSignals) {
      struct sigaction previous {};
      sigaction(signalNumber, nullptr, &previous);
      if (previous.sa_handler == SIG_IGN) continue;  // started under nohup or similar: stay deaf
      struct sigaction action {};
      action.sa_handler = RemoveTemporaryAndDie;
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      sigemptyset(&action.sa_mask);
      for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      sigaction(signalNumber, &action, nullptr);
    }
    return true;
  }();
  static_cast<void>(installed);
}

// Keeps the cleanup signals away while the slot and the file system disagree.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : kCleanupSignals) sigaddset(&blocked, signalNumber);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

std::string TemplateBeside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Leaves room for the dot and the suffix within the usual 255-byte name limit.
  constexpr std::size_t kLongestStem = 200;
  if (name.size() > kLongestStem) name.resize(kLongestStem);
  return directory + "." + name + ".torvexa-XXXXXX";
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::CreateBeside(const std::string& target) {
  std::string path = TemplateBeside(target);
  if (path.size() >= gPendingRemoval.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  InstallCleanupHandlers();
  const CleanupSignalsBlocked blocked;
  FileHandle handle(mkostemp(path.data(), O_CLOEXEC));
  if (!handle.IsOpen()) return std::nullopt;
  std::memcpy(gPendingRemoval.data(), path.c_str(), path.size() + 1);
  gRemovalArmed.store(true);
  return TemporaryFile(std::move(path), std::move(handle));
}

TemporaryFile::~TemporaryFile() {
  if (!present_) return;
  static_cast<void>(handle_.Close());
  const CleanupSignalsBlocked blocked;
  unlink(path_.c_str());
  gRemovalArmed.store(false);
}

int TemporaryFile::MoveOver(const std::string& target) noexcept {
  const CleanupSignalsBlocked blocked;
  if (rename(path_.c_str(), target.c_str()) != 0) return errno;
  present_ = false;
  gRemovalArmed.store(false);
  return 0;
}

}  // namespace torvexa
