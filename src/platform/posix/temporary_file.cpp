// On Linux the new content goes into an unnamed file (O_TMPFILE), which a kill at any moment
// takes with it, and which gets a name only once complete. Where the file system cannot make
// unnamed files (NFS, FUSE), a hidden named file takes its place, removed by the cleanup
// handlers when the user interrupts.
#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/file_status.hpp"
#include "platform/posix/output_location.hpp"
#include "platform/posix/signal_sets.hpp"
#include "platform/termination.hpp"

namespace torvexa {

namespace {

// What a signal handler may need: the one named temporary file alive at a time, in storage it
// can read without allocating.
std::atomic<int> gPendingDirectory{-1};
std::array<char, NAME_MAX + 1> gPendingName{};

extern "C" void RemoveTemporaryAndDie(int signalNumber) {
  const int directory = gPendingDirectory.load();
  if (directory >= 0) unlinkat(directory, gPendingName.data(), 0);
  // The handler was reset on entry, so re-raising ends the process as the signal would have.
  static_cast<void>(raise(signalNumber));
}

void InstallCleanupHandlers() noexcept {
  static const bool installed = [] {
    for (const int signalNumber : posix::kCleanupSignals) {
      struct sigaction previous {};
      sigaction(signalNumber, nullptr, &previous);
      if (previous.sa_handler == SIG_IGN) continue;  // started under nohup or similar: stay deaf
      struct sigaction action {};
      action.sa_handler = RemoveTemporaryAndDie;
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      sigemptyset(&action.sa_mask);
      for (const int other : posix::kCleanupSignals) sigaddset(&action.sa_mask, other);
      sigaction(signalNumber, &action, nullptr);
    }
    return true;
  }();
  static_cast<void>(installed);
}

bool IsRoomRefusal(int error) noexcept {
  return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT || error == ENAMETOOLONG;
}

bool IsRenameRefusal(int error) noexcept { return error == EBUSY || error == EPERM || error == EXDEV; }

std::string ProcessDescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Gives the unnamed file `file` the name `name` in `directory`.
int LinkUnnamed(int file, int directory, const std::string& name) noexcept {
  // Linking by descriptor needs a capability most users lack; the /proc path needs /proc.
  if (linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  try {
    const std::string viaProc = ProcessDescriptorPath(file);
    if (linkat(AT_FDCWD, viaProc.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  } catch (...) {
    return ENOMEM;
  }
  return errno;
}

void CopyAttribute(const std::string& source, int target, const char* name) {
  std::vector<char> value(256);
  for (;;) {
    const ssize_t length = getxattr(source.c_str(), name, value.data(), value.size());
    if (length >= 0) {
      static_cast<void>(fsetxattr(target, name, value.data(), static_cast<std::size_t>(length), 0));
      return;
    }
    if (errno != ERANGE) return;
    value.resize(value.size() * 4);
  }
}

// The user attributes and the access control list, the ones that say who may do what with the
// content; security.capability and the like are never carried onto new content.
void CopyExtendedAttributes(const std::string& source, int target) {
  std::vector<char> names(1024);
  ssize_t length = 0;
  for (;;) {
    length = listxattr(source.c_str(), names.data(), names.size());
    if (length >= 0) break;
    if (errno != ERANGE) return;
    names.resize(names.size() * 4);
  }
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const std::string_view name(names.data() + at);
    if (name.starts_with("user.") || name == "system.posix_acl_access")
      CopyAttribute(source, target, name.data());
    at += name.size() + 1;
  }
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::CreateFor(const OutputTarget& target, Refusal& why) {
  const OutputTarget::Location& where = target.Where();
  why = Refusal::kNone;
  FileHandle unnamed(openat(where.directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Without the capability to link by descriptor, the file gets its name through /proc: without
  // /proc it could never be published, so a named file serves instead.
  if (unnamed.IsOpen() &&
      (geteuid() == 0 || access(ProcessDescriptorPath(unnamed.Get()).c_str(), F_OK) == 0)) {
    return TemporaryFile(std::move(unnamed), std::nullopt);
  }
  if (!unnamed.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    why = IsRoomRefusal(errno) ? Refusal::kNoRoomBeside : Refusal::kFailed;
    return std::nullopt;
  }

  InstallCleanupHandlers();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = posix::RandomName(".", where.name);
    if (name.size() >= gPendingName.size()) {
      why = Refusal::kNoRoomBeside;
      return std::nullopt;
    }
    const TerminationHeld held;
    FileHandle named(openat(where.directory.Get(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!named.IsOpen()) {
      if (errno == EEXIST) continue;
      why = IsRoomRefusal(errno) ? Refusal::kNoRoomBeside : Refusal::kFailed;
      return std::nullopt;
    }
    std::memcpy(gPendingName.data(), name.c_str(), name.size() + 1);
    gPendingDirectory.store(where.directory.Get());
    return TemporaryFile(std::move(named), std::move(name));
  }
  why = Refusal::kFailed;
  return std::nullopt;
}

TemporaryFile::~TemporaryFile() {
  if (!hiddenName_) return;
  const TerminationHeld held;
  const int directory = gPendingDirectory.exchange(-1);
  if (directory >= 0) unlinkat(directory, hiddenName_->c_str(), 0);
}

void TemporaryFile::TakeAttributesOf(const OutputTarget& target) noexcept {
  const struct stat& old = target.Where().status;
  const int file = handle_.Get();
  // Group, then permissions, then owner: each step is one the caller may be allowed on its own,
  // and one refused leaves the new file with the caller's own.
  [[maybe_unused]] const int groupTaken = fchown(file, static_cast<uid_t>(-1), old.st_gid);
  static_cast<void>(fchmod(file, old.st_mode & 01777));
  try {
    const OutputTarget::Location& where = target.Where();
    const FileHandle source(
        openat(where.directory.Get(), where.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (IdentityOf(source) == where.identity)
      CopyExtendedAttributes(ProcessDescriptorPath(source.Get()), file);
  } catch (...) {
    // Out of memory for attribute names: the content and permissions still carry over.
  }
  if (old.st_uid != geteuid()) {
    [[maybe_unused]] const int ownerTaken = fchown(file, old.st_uid, static_cast<gid_t>(-1));
  }
}

void TemporaryFile::TakeNewFileMode() noexcept {
  const mode_t mask = umask(0);
  umask(mask);
  static_cast<void>(fchmod(handle_.Get(), 0666 & ~mask));
}

Refusal TemporaryFile::PublishAsNew(const OutputTarget& target) noexcept {
  const OutputTarget::Location& where = target.Where();
  // The data goes to the disk before the name exists, or a power cut after the run could leave
  // the name on an empty or short file. fdatasync flushes the size and blocks, all a reader
  // needs; the times it leaves out are not worth a second journal write.
  if (fdatasync(handle_.Get()) != 0) return Refusal::kFailed;
  const TerminationHeld held;
  if (!hiddenName_) {
    const int error = LinkUnnamed(handle_.Get(), where.directory.Get(), where.name);
    if (error == 0) return Refusal::kNone;
    return error == EEXIST ? Refusal::kNameChanged : Refusal::kFailed;
  }
  if (renameat2(where.directory.Get(), hiddenName_->c_str(), where.directory.Get(), where.name.c_str(),
                RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? Refusal::kNameChanged : Refusal::kFailed;
  }
  gPendingDirectory.store(-1);
  hiddenName_.reset();
  return Refusal::kNone;
}

Refusal TemporaryFile::PublishOver(const OutputTarget& target, const FileIdentity& expected) noexcept {
  const OutputTarget::Location& where = target.Where();
  const int directory = where.directory.Get();
  const TerminationHeld held;
  if (!hiddenName_) {
    // An unnamed file cannot replace a name directly: it gets a hidden one first, for moments.
    for (int attempt = 0; !hiddenName_ && attempt < 100; ++attempt) {
      try {
        std::string name = posix::RandomName(".", where.name);
        const int error = LinkUnnamed(handle_.Get(), directory, name);
        if (error == 0) {
          std::memcpy(gPendingName.data(), name.c_str(), std::min(name.size() + 1, gPendingName.size()));
          gPendingName.back() = '\0';
          gPendingDirectory.store(directory);
          hiddenName_ = std::move(name);
        } else if (error != EEXIST) {
          return IsRoomRefusal(error) ? Refusal::kCannotReplace : Refusal::kFailed;
        }
      } catch (...) {
        return Refusal::kFailed;
      }
    }
    if (!hiddenName_) return Refusal::kFailed;
  }
  const char* hidden = hiddenName_->c_str();

  // Exchanging the two names, then looking at what was displaced, leaves no moment in which a
  // name swapped in by someone else could be replaced unseen.
  if (renameat2(directory, hidden, directory, where.name.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat displaced {};
    if (fstatat(directory, hidden, &displaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        posix::IdentityFromStatus(displaced) == expected) {
      unlinkat(directory, hidden, 0);
      gPendingDirectory.store(-1);
      hiddenName_.reset();
      return Refusal::kNone;
    }
    static_cast<void>(renameat2(directory, hidden, directory, where.name.c_str(), RENAME_EXCHANGE));
    return Refusal::kNameChanged;
  }
  if (IsRenameRefusal(errno)) return Refusal::kCannotReplace;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Refusal::kFailed;

  // No exchange on this file system: check, then rename, which leaves a moment unwatched.
  if (!target.StillNames(expected)) return Refusal::kNameChanged;
  if (renameat(directory, hidden, directory, where.name.c_str()) != 0) {
    return IsRenameRefusal(errno) ? Refusal::kCannotReplace : Refusal::kFailed;
  }
  gPendingDirectory.store(-1);
  hiddenName_.reset();
  return Refusal::kNone;
}

}  // namespace torvexa
