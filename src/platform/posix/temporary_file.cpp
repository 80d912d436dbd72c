// On Linux the new content goes into an unnamed file (O_TMPFILE), which a kill at any moment
// takes with it, and which gets a name only once complete. Where the file system cannot make
// unnamed files (NFS, FUSE), a hidden named file takes its place, removed by the cleanup
// handlers when the user interrupts. A new output is published without ever replacing a name
// that appeared meanwhile: by a rename that refuses to replace, or where the file system has no
// such rename, by a hard link, or where it has no hard links either, by a rename over an empty
// placeholder this run created, checked to be still its own.
#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/carried_attributes.hpp"
#include "platform/posix/file_status.hpp"
#include "platform/posix/fresh_listing.hpp"
#include "platform/posix/output_location.hpp"
#include "platform/posix/signal_sets.hpp"
#include "platform/posix/system_calls.hpp"
#include "platform/posix/unnamed_link.hpp"
#include "platform/termination.hpp"
#include "platform/watched_steps.hpp"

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

// A rename flag the file system does not know (NFS, CIFS, many FUSE servers).
bool IsFlagRefusal(int error) noexcept { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A file system without hard links (vfat and exfat through FUSE, some network storage).
bool IsLinkRefusal(int error) noexcept { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

std::optional<FileIdentity> IdentityAtName(int directory, const char* name) noexcept {
  struct stat status {};
  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return posix::IdentityFromStatus(status);
}

// The group bits of what `file`'s own group may do where the file has an access control list:
// its group bits are then the list's mask, which only bounds the group's own entry, as it bounds
// every named user's and group's. Nothing for a file without a list.
std::optional<mode_t> OwningGroupBits(int file) {
  constexpr const char* kAccessList = "system.posix_acl_access";
  constexpr std::size_t kHeader = 4;  // the list's version
  constexpr std::size_t kEntry = 8;   // a tag and permissions of 16 bits, an id of 32, little-endian
  constexpr unsigned kOwningGroup = 0x04;
  constexpr unsigned kGroupShift = 3;
  std::vector<unsigned char> list(kHeader + 16 * kEntry);
  ssize_t length = fgetxattr(file, kAccessList, list.data(), list.size());
  if (length < 0 && errno == ERANGE) {
    length = fgetxattr(file, kAccessList, nullptr, 0);
    if (length > 0) {
      list.resize(static_cast<std::size_t>(length));
      length = fgetxattr(file, kAccessList, list.data(), list.size());
    }
  }
  if (length <= 0) return std::nullopt;
  for (std::size_t at = kHeader; at + kEntry <= static_cast<std::size_t>(length); at += kEntry) {
    const unsigned tag = static_cast<unsigned>(list[at]) | (static_cast<unsigned>(list[at + 1]) << 8U);
    if (tag == kOwningGroup)
      return static_cast<mode_t>((static_cast<unsigned>(list[at + 2]) & 07U) << kGroupShift);
  }
  return static_cast<mode_t>(0);  // a list without the group's entry is damaged: nothing for the group
}

// A pipe or socket made by pipe() or socket(), whose bits say nothing of who may read what
// passes through; a named FIFO's say who may open it to read.
bool IsUnnamedPipe(int file) noexcept {
  struct statfs fileSystem {};
  return fstatfs(file, &fileSystem) == 0 &&
         (fileSystem.f_type == PIPEFS_MAGIC || fileSystem.f_type == SOCKFS_MAGIC);
}

// What a copy of `source` may let others do; a source that cannot be looked at gives its copy to
// its owner alone.
NewFileMode NewFileModeOf(const FileHandle& source) {
  struct stat status {};
  if (fstat(source.Get(), &status) != 0) return {.bits = S_IRUSR | S_IWUSR, .sourceGroup = std::nullopt};
  const bool pipe = (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) && IsUnnamedPipe(source.Get());
  mode_t bits = status.st_mode;
  if (const std::optional<mode_t> group = pipe ? std::nullopt : OwningGroupBits(source.Get()))
    bits &= static_cast<mode_t>(~S_IRWXG) | *group;
  return NewFileModeFrom(bits, status.st_gid, pipe);
}

// What a FUSE rename that answered an error did, told by a fresh listing, since the kernel may
// still show both names from its cache as they were before (entry_timeout): the file `moved`
// gone from `from` and listed under `to`, with its own inode number where the listing numbers
// files so, is done; still under `from`, not done, and the run's cleanup removes that name;
// anything else cannot be told.
Refusal JudgeByListing(int directory, const char* from, const char* to, const struct stat& moved) noexcept {
  const std::optional<posix::FreshEntries> listed = posix::ListAfresh(directory, from, to);
  if (!listed) return Refusal::kOutcomeUnknown;
  if (listed->first) return Refusal::kFailed;
  if (listed->second &&
      (!listed->numbersAsStatus || *listed->second == static_cast<std::uint64_t>(moved.st_ino)))
    return Refusal::kNone;
  return Refusal::kOutcomeUnknown;
}

// Renames the run's own file `from`, open as `file`, to `to` without flags, and judges what it
// did by the names rather than by the answer: a FUSE server may answer success for a rename it
// did not do, and one whose reply was lost an error for a rename it did. kNone when the file
// now has the name `to`; kCannotReplace when the name cannot be renamed over; kOutcomeUnknown
// when an error was answered and the names do not show whether the rename was done;
// kNotRenamed when success was answered and the file is still under `from`; else kFailed.
// `cachedNames` where the kernel may show names from its cache (FileSystemFacts::renamesUnreliable).
Refusal RenameAndLook(int directory, const char* from, const char* to, const FileHandle& file,
                      bool cachedNames) noexcept {
  struct stat moved {};
  const bool known = fstat(file.Get(), &moved) == 0;
  const int answer = renameat(directory, from, directory, to) == 0 ? 0 : errno;
  if (IsRenameRefusal(answer)) return Refusal::kCannotReplace;
  if (!known) return answer == 0 ? Refusal::kNone : Refusal::kFailed;
  // Never settled by renaming again to make the kernel look: a server of one thread that is
  // still busy with the first rename would never answer.
  if (answer != 0 && cachedNames) return JudgeByListing(directory, from, to, moved);
  struct stat left {};
  struct stat named {};
  // A done rename leaves nothing under a name only this run knows.
  if (fstatat(directory, from, &left, AT_SYMLINK_NOFOLLOW) == 0)
    return answer == 0 ? Refusal::kNotRenamed : Refusal::kFailed;
  if (answer == 0) return Refusal::kNone;
  if (fstatat(directory, to, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == moved.st_dev &&
      named.st_ino == moved.st_ino && named.st_size == moved.st_size)
    return Refusal::kNone;
  // Otherwise the name shows another file: a server that numbers files by their names, or a
  // change made since. The answer stands.
  return Refusal::kFailed;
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
    if (AttributeCarriesOver(name)) CopyAttribute(source, target, name.data());
    at += name.size() + 1;
  }
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::CreateFor(const OutputTarget& target, const FileHandle& source,
                                                      Refusal& why) {
  const OutputTarget::Location& where = target.Where();
  why = Refusal::kNone;
  const NewFileMode mode = NewFileModeOf(source);
  // Created with the source's bits, so that the umask, or the directory's default access control
  // list in its place, narrows them as it narrows another program's new file. Nobody else can
  // open a file that has no name.
  FileHandle unnamed(openat(where.directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode.bits));
  // The reading handle, opened through /proc, keeps the file alive and linkable once the
  // writable one is closed; without /proc the file could not be kept, so a named one serves.
  if (unnamed.IsOpen()) {
    FileHandle reader(open(posix::ProcessDescriptorPath(unnamed.Get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.IsOpen()) {
      TemporaryFile made(std::move(unnamed), std::nullopt, std::move(reader));
      made.newFileMode_ = mode;
      return made;
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    why = IsRoomRefusal(errno) ? Refusal::kNoRoomBeside : Refusal::kFailed;
    return std::nullopt;
  }

  InstallCleanupHandlers();
  std::optional<TemporaryFile> made;
  const int error = WithFreshName(
      [&] { return posix::RandomName(where.name, OwnFileRole::kTemporary, true); },
      [&](std::string name) {
        // The cleanup on interruption holds names of a fixed length at the most.
        if (name.size() >= gPendingName.size()) return ENAMETOOLONG;
        const TerminationHeld held;
        FileHandle named(openat(where.directory.Get(), name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!named.IsOpen()) return errno;
        std::memcpy(gPendingName.data(), name.c_str(), name.size() + 1);
        gPendingDirectory.store(where.directory.Get());
        FileHandle reader(openat(where.directory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (IdentityOf(reader) != IdentityOf(named)) static_cast<void>(reader.Close());
        made.emplace(TemporaryFile(std::move(named), std::move(name), std::move(reader)));
        made->newFileMode_ = mode;
        return 0;
      },
      EEXIST);
  if (made) return made;
  why = error != EEXIST && IsRoomRefusal(error) ? Refusal::kNoRoomBeside : Refusal::kFailed;
  // Kept for the caller's report.
  errno = error;
  return std::nullopt;
}

TemporaryFile::~TemporaryFile() {
  if (!hiddenName_) return;
  // Closed first, so that NFS removes the file instead of keeping it as a .nfsXXXX.
  static_cast<void>(handle_.Close());
  static_cast<void>(reader_.Close());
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
  // The directory's default access control list was inherited at creation: the old file's own,
  // or none, takes its place.
  static_cast<void>(fremovexattr(file, "system.posix_acl_access"));
  static_cast<void>(fchmod(file, static_cast<mode_t>(CarriedMode(old.st_mode))));
  try {
    const OutputTarget::Location& where = target.Where();
    const FileHandle source(
        openat(where.directory.Get(), where.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (IdentityOf(source) == target.Identity())
      CopyExtendedAttributes(posix::ProcessDescriptorPath(source.Get()), file);
  } catch (...) {
    // Out of memory for attribute names: the content and permissions still carry over.
  }
  if (old.st_uid != geteuid()) {
    [[maybe_unused]] const int ownerTaken = fchown(file, old.st_uid, static_cast<gid_t>(-1));
  }
}

void TemporaryFile::TakeNewFileMode() noexcept {
  struct stat status {};
  if (fstat(handle_.Get(), &status) != 0) return;
  constexpr mode_t kPermissions = 07777;
  // An unnamed file has its bits from its creation; a named one was made for the user's eyes alone.
  std::uint32_t bits = status.st_mode & kPermissions;
  if (hiddenName_) {
    const mode_t mask = umask(0);
    umask(mask);
    bits = newFileMode_.bits & ~mask;
  }
  bits = NarrowedForGroup(newFileMode_, bits, status.st_gid);
  if (bits != (status.st_mode & kPermissions)) static_cast<void>(fchmod(handle_.Get(), bits));
}

int TemporaryFile::Finish(Durability durability) noexcept {
  const int file = handle_.Get();
  // An empty file is whole as soon as it exists: syncing it would only cost a journal commit.
  struct stat status {};
  const bool empty = durability == Durability::kContent && fstat(file, &status) == 0 && status.st_size == 0;
  if (!empty && (durability == Durability::kContent ? fdatasync(file) : fsync(file)) != 0) return errno;
  if (const int closed = handle_.Close(); closed != 0) return closed;
  handle_ = std::move(reader_);
  return 0;
}

void TemporaryFile::ForgetHiddenName() noexcept {
  gPendingDirectory.store(-1);
  hiddenName_.reset();
}

Refusal TemporaryFile::PublishAsNew(const OutputTarget& target, const FileSystemFacts& fileSystem) noexcept {
  const OutputTarget::Location& where = target.Where();
  const int directory = where.directory.Get();
  const char* name = where.name.c_str();
  const TerminationHeld held;
  const std::optional<FileIdentity> own = IdentityOf(handle_);
  // A link whose reply was lost and resent (NFS) fails with EEXIST, though it was made.
  const auto isOwn = [&] { return own && IdentityAtName(directory, name) == own; };
  if (!hiddenName_) {
    const int error = posix::LinkUnnamed(handle_.Get(), directory, where.name);
    if (error == 0 || (error == EEXIST && isOwn())) return Refusal::kNone;
    return error == EEXIST ? Refusal::kNameChanged : Refusal::kFailed;
  }
  const char* hidden = hiddenName_->c_str();
  const auto published = [&] {
    ForgetHiddenName();
    return Refusal::kNone;
  };

  if (!fileSystem.renamesUnreliable) {
    if (renameat2(directory, hidden, directory, name, RENAME_NOREPLACE) == 0) return published();
    if (errno == EEXIST) return Refusal::kNameChanged;
    if (!IsFlagRefusal(errno)) return Refusal::kFailed;
  }
  const int linkError = linkat(directory, hidden, directory, name, 0) == 0 ? 0 : errno;
  if (linkError == 0 || (linkError == EEXIST && isOwn())) {
    // Every handle closed first: NFS would keep a file still open under a .nfsXXXX name.
    static_cast<void>(handle_.Close());
    unlinkat(directory, hidden, 0);
    return published();
  }
  if (linkError == EEXIST) return Refusal::kNameChanged;
  if (!IsLinkRefusal(linkError)) return Refusal::kFailed;

  // No hard links: the name is claimed by an empty file of this run's, which the content then
  // replaces if the name still leads to it. A SIGKILL in between leaves the empty file.
  FileHandle placeholder(openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!placeholder.IsOpen()) return errno == EEXIST ? Refusal::kNameChanged : Refusal::kFailed;
  const std::optional<FileIdentity> claimed = IdentityOf(placeholder);
  static_cast<void>(placeholder.Close());
  if (!claimed || IdentityAtName(directory, name) != claimed) return Refusal::kFailed;
  const Refusal renamed = RenameAndLook(directory, hidden, name, handle_, fileSystem.renamesUnreliable);
  if (renamed == Refusal::kNone) return published();
  // The name may hold the new content now, whatever the kernel's cache shows: it is left as it is.
  if (renamed == Refusal::kOutcomeUnknown) return renamed;
  if (IdentityAtName(directory, name) == claimed) unlinkat(directory, name, 0);
  return renamed == Refusal::kNotRenamed ? renamed : Refusal::kFailed;
}

Refusal TemporaryFile::PublishOver(const OutputTarget& target, const FileIdentity& expected,
                                   const FileSystemFacts& fileSystem) noexcept {
  const OutputTarget::Location& where = target.Where();
  const int directory = where.directory.Get();
  const TerminationHeld held;
  const bool exchangeTrusted = !fileSystem.renamesUnreliable;
  if (!hiddenName_) {
    // An unnamed file cannot replace a name directly: it gets a hidden one first, for moments.
    int error = EEXIST;
    try {
      error = WithFreshName([&] { return posix::RandomName(where.name, OwnFileRole::kTemporary, true); },
                            [&](std::string name) {
                              const int linked = posix::LinkUnnamed(handle_.Get(), directory, name);
                              if (linked == 0) {
                                std::memcpy(gPendingName.data(), name.c_str(),
                                            std::min(name.size() + 1, gPendingName.size()));
                                gPendingName.back() = '\0';
                                gPendingDirectory.store(directory);
                                hiddenName_ = std::move(name);
                              }
                              return linked;
                            },
                            EEXIST);
    } catch (...) {
      return Refusal::kFailed;
    }
    if (error != 0 && error != EEXIST)
      return IsRoomRefusal(error) ? Refusal::kCannotReplace : Refusal::kFailed;
    if (!hiddenName_) return Refusal::kFailed;
  }
  const char* hidden = hiddenName_->c_str();
  // When the name cannot be replaced, the content is written over the output from the handle;
  // its name would only be left behind by a signal on the way, which the overwrite ends with.
  const auto cannotReplace = [&] {
    if (handle_.IsOpen()) {
      unlinkat(directory, hidden, 0);
      ForgetHiddenName();
    }
    return Refusal::kCannotReplace;
  };

  // Exchanging the two names, then looking at what was displaced, leaves no moment in which a
  // name swapped in by someone else could be replaced unseen.
  ReachStep(WatchedStep::kBeforeExchange);
  if (exchangeTrusted && renameat2(directory, hidden, directory, where.name.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat displaced {};
    const bool displacedSeen = fstatat(directory, hidden, &displaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (displacedSeen && posix::IdentityFromStatus(displaced) == expected) {
      unlinkat(directory, hidden, 0);
      ForgetHiddenName();
      return Refusal::kNone;
    }
    // An exchange done as a plain rename (a file system that takes the flag without honouring
    // it) leaves nothing to put back: the new content holds the name, and saying so is the truth.
    if (!displacedSeen && errno == ENOENT &&
        IdentityAtName(directory, where.name.c_str()) == IdentityOf(handle_)) {
      ForgetHiddenName();
      return Refusal::kNone;
    }
    static_cast<void>(renameat2(directory, hidden, directory, where.name.c_str(), RENAME_EXCHANGE));
    return Refusal::kNameChanged;
  }
  if (exchangeTrusted) {
    if (IsRenameRefusal(errno)) return cannotReplace();
    if (!IsFlagRefusal(errno)) return Refusal::kFailed;
  }

  // No exchange on this file system: check, then rename, which leaves a moment unwatched. The
  // old content stays whole under its name until the rename puts the new, finished one there.
  if (!target.StillNames(expected)) return Refusal::kNameChanged;
  if (const Refusal renamed =
          RenameAndLook(directory, hidden, where.name.c_str(), handle_, fileSystem.renamesUnreliable);
      renamed != Refusal::kNone)
    return renamed == Refusal::kCannotReplace ? cannotReplace() : renamed;
  ForgetHiddenName();
  return Refusal::kNone;
}

}  // namespace torvexa
