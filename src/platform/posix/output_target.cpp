// Output names are resolved by the shared path walk, one directory at a time relative to a held
// directory, so that every later step acts on the directory examined.
#include "platform/output_target.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "errors/errors.hpp"
#include "platform/file_lock.hpp"
#include "platform/posix/file_status.hpp"
#include "platform/posix/lease_aware_open.hpp"
#include "platform/posix/output_location.hpp"
#include "platform/posix/path_walk.hpp"
#include "platform/posix/system_calls.hpp"

namespace torvexa {

namespace {

// The same directory opened for reading, so that it can be synced; one the caller may pass
// through but not list keeps its path-only handle, which can still hold the output.
FileHandle ReadableDirectory(FileHandle pathOnly) {
  // Reopening `.` through the held handle reaches the same directory even if its path has been
  // renamed or replaced since the walk.
  FileHandle readable(openat(pathOnly.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return readable.IsOpen() ? std::move(readable) : std::move(pathOnly);
}

TargetKind KindOf(const struct stat& status) noexcept {
  if (S_ISREG(status.st_mode)) return TargetKind::kRegular;
  if (S_ISDIR(status.st_mode)) return TargetKind::kDirectory;
  return TargetKind::kSpecial;
}

// The effective group is tested on its own because the list getgroups returns need not contain it.
bool CallerInGroup(gid_t group) {
  if (group == getegid()) return true;
  // A size of zero only asks for the number of supplementary groups; the second call fills the
  // vector.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // If the list grew in between, this returns -1, the loop runs zero times and the answer is
  // false.
  const int got = getgroups(count, groups.data());
  for (int index = 0; index < got; ++index) {
    if (groups[static_cast<std::size_t>(index)] == group) return true;
  }
  return false;
}

}  // namespace

namespace posix {

std::string PathOfDirectory(const FileHandle& directory, const std::string& fallback) {
  const std::string link = ProcessDescriptorPath(directory.Get());
  std::array<char, 4096> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0 || target[0] != '/') return fallback;
  return {target.data(), static_cast<std::size_t>(length)};
}

std::string RandomName(const std::string& stem, OwnFileRole role, bool beside) {
  NameNoise noise{};
  // GRND_NONBLOCK makes an unready random source fail at once instead of stalling the program, and
  // a short result is treated the same way.
  if (getrandom(noise.data(), noise.size(), GRND_NONBLOCK) != static_cast<ssize_t>(noise.size())) {
    static unsigned counter = 0;
    // The process id separates concurrent processes and the counter separates calls within one.
    // Each byte starts four bits further up the seed, so neighbours overlap: 0x12345678 gives
    // 0x78, 0x67, 0x56.
    const auto seed = static_cast<unsigned>(getpid()) * 2654435761U + ++counter;
    for (std::size_t index = 0; index < noise.size(); ++index)
      noise[index] = static_cast<unsigned char>(seed >> (index * 4));
  }
  return OwnFileName(stem, role, beside, noise);
}

}  // namespace posix

// No hold of another process keeps a file from being written or replaced here: nothing to wait for.
OutputTarget OutputTarget::Find(const std::string& path, ReplacementRule /*replaces*/) {
  Examined examined(path);
  LocationHandle location = std::make_unique<Location>();
  const auto learnFrom = [&examined](const struct stat& status, TargetKind kind) {
    examined.kind = kind;
    examined.identity = posix::IdentityFromStatus(status);
    examined.length = static_cast<std::uint64_t>(status.st_size);
    examined.hasOtherLinks = status.st_nlink > 1;
    examined.blockDevice = S_ISBLK(status.st_mode);
  };
  Cause why;
  std::optional<posix::PathEnd> end = posix::WalkPath(path, posix::WalkPurpose::kOutput, why);
  if (!end) RaiseCannotCreate(path, std::move(why));

  if (end->descriptor) {
    const int descriptor = *end->descriptor;
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fstat(descriptor, &location->status) != 0) RaiseCannotCreate(path, SystemCause(errno));
    // Writing would fail with EBADF: a descriptor open for reading only.
    if ((flags & O_ACCMODE) == O_RDONLY) RaiseCannotCreate(path, SystemCause(EBADF));
    location->inheritedDescriptor = descriptor;
    learnFrom(location->status, TargetKind::kDescriptor);
    return {std::move(examined), std::move(location)};
  }

  location->directory = ReadableDirectory(std::move(end->directory));
  location->directoryStatus = end->directoryStatus;
  location->name = std::move(end->name);
  if (end->exists) {
    location->status = end->status;
    learnFrom(end->status, KindOf(end->status));
  }
  return {std::move(examined), std::move(location)};
}

// Root can give a file to anyone. Another caller can only keep an owner that is itself and a group
// it belongs to.
Ownership OutputTarget::NewFileOwnership() const noexcept {
  if (geteuid() == 0) return Ownership::kCarriesOver;
  // CallerInGroup allocates a vector, and an exception leaving this noexcept method would end the
  // program; running out of memory counts as ownership lost.
  try {
    return location_->status.st_uid == geteuid() && CallerInGroup(location_->status.st_gid)
               ? Ownership::kCarriesOver
               : Ownership::kWouldBeLost;
  } catch (...) {
    return Ownership::kWouldBeLost;
  }
}

bool OutputTarget::HasWriteBit() const noexcept { return (location_->status.st_mode & 0222) != 0; }

// The mode is tested first because root passes the access check regardless: 0444 & 0222 is 0, so
// such a file is refused to root too.
bool OutputTarget::MayBeWritten() const noexcept {
  const Location& where = *location_;
  return (where.status.st_mode & 0222) != 0 &&
         faccessat(where.directory.Get(), where.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// A file held open by another process is replaced all the same: the holder keeps the old one.
bool OutputTarget::IsHeldAgainstReplacement() const noexcept { return false; }

// A new name has no entry status and a descriptor no directory status, so neither can be judged.
bool OutputTarget::IsPlanted() const noexcept {
  return Kind() != TargetKind::kNew && Kind() != TargetKind::kDescriptor &&
         posix::IsPlantedEntry(location_->directoryStatus, location_->status);
}

FileHandle OutputTarget::OpenForUpdate() const {
  const Location& where = *location_;
  FileHandle file = posix::OpenWithinPatience(where.directory.Get(), where.name.c_str(),
                                              O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  // A lease another process would not give up is a file busy for longer than runs wait.
  if (!file.IsOpen() && errno == EWOULDBLOCK) RaiseCannotCreate(UserPath(), RuleCause(Rule::kBusy));
  if (IdentityOf(file) != Identity()) return {};
  return file;
}

FileHandle OutputTarget::OpenForWriting() const {
  const Location& where = *location_;
  FileHandle file;
  if (Kind() == TargetKind::kDescriptor) {
    // A duplicate shares the caller's open file: its offset, and appending where it appends.
    file = FileHandle(fcntl(where.inheritedDescriptor, F_DUPFD_CLOEXEC, 3));
  } else {
    file = posix::OpenWithinPatience(where.directory.Get(), where.name.c_str(),
                                     O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }
  if (!file.IsOpen())
    RaiseCannotCreate(UserPath(), errno == EWOULDBLOCK ? RuleCause(Rule::kBusy) : SystemCause(errno));
  if (IdentityOf(file) != Identity()) RaiseCannotCreate(UserPath(), RuleCause(Rule::kNameChanged));
  return file;
}

// A link now standing at the name is compared as itself, not as its target, and a missing name
// counts as no longer naming the file.
bool OutputTarget::StillNames(const FileIdentity& identity) const noexcept {
  struct stat status {};
  return fstatat(location_->directory.Get(), location_->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         posix::IdentityFromStatus(status) == identity;
}

// A directory that could only be held path-only makes fsync fail, which is ignored.
void OutputTarget::SyncDirectory() const noexcept { static_cast<void>(fsync(location_->directory.Get())); }

FileSystemFacts OutputTarget::FileSystem() const noexcept {
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs system {};
  if (fstatfs(location_->directory.Get(), &system) != 0) return {};
  const bool fuse = system.f_type == kFuseMagic;
  return {.inMemory = system.f_type == TMPFS_MAGIC,
          .keepsReplacedFilesHeldOpen = fuse,
          .renamesUnreliable = fuse};
}

// Deleting needs the complete Location, which is defined in the POSIX header included here.
void OutputTarget::LocationDeleter::operator()(Location* location) const noexcept {
  std::default_delete<Location>()(location);
}

}  // namespace torvexa
