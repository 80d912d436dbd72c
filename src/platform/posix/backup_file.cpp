#include "platform/backup_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/output_location.hpp"
#include "platform/posix/unnamed_link.hpp"
#include "platform/temporary_directory_rule.hpp"

namespace torvexa {

namespace {

FileHandle OpenDirectory(const char* path) {
  return FileHandle(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// $TMPDIR when TrustsTemporaryDirectory() says so; else /tmp. Judged on the directory opened,
// not on its name, so that a link flipped between a look and the open changes nothing.
FileHandle OpenTemporaryDirectory() {
  TemporaryDirectoryFacts facts{.callerIsSuperuser = geteuid() == 0};
  const char* chosen = facts.callerIsSuperuser ? nullptr : secure_getenv("TMPDIR");
  facts.absolute = chosen != nullptr && *chosen == '/';
  FileHandle directory;
  if (facts.absolute) {
    directory = OpenDirectory(chosen);
    struct stat status {};
    facts.opened = directory.IsOpen() && fstat(directory.Get(), &status) == 0;
    facts.ownedByCallerOrRoot = status.st_uid == geteuid() || status.st_uid == 0;
    facts.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.sticky = (status.st_mode & S_ISVTX) != 0;
  }
  if (TrustsTemporaryDirectory(facts)) return directory;
  return OpenDirectory("/tmp");
}

// A new file with a fresh name in `directory`; the name through `name`.
FileHandle CreateExclusively(const FileHandle& directory, const std::string& stem, OwnFileRole role,
                             bool beside, std::string& name) {
  FileHandle file;
  const int error =
      WithFreshName([&] { return posix::RandomName(stem, role, beside); },
                    [&](std::string fresh) {
                      name = std::move(fresh);
                      file = FileHandle(openat(directory.Get(), name.c_str(),
                                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                      return file.IsOpen() ? 0 : errno;
                    },
                    EEXIST);
  // The code of the failure stays for the caller's report.
  if (error != 0) errno = error;
  return file;
}

FileHandle CreateUnnamed(const FileHandle& directory) {
  return FileHandle(openat(directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

}  // namespace

std::optional<BackupFile> BackupFile::CreateFor(const OutputTarget& target) {
  const OutputTarget::Location& where = target.Where();
  const std::size_t slash = target.UserPath().rfind('/');
  const std::string besideShown = slash == std::string::npos ? "." : target.UserPath().substr(0, slash);
  FileHandle beside(fcntl(where.directory.Get(), F_DUPFD_CLOEXEC, 0));
  FileHandle temporary;
  for (const bool isBeside : {true, false}) {
    if (!isBeside) temporary = OpenTemporaryDirectory();
    FileHandle& directory = isBeside ? beside : temporary;
    if (!directory.IsOpen()) continue;
    const std::string shown = posix::PathOfDirectory(directory, isBeside ? besideShown : "/tmp");
    if (FileHandle unnamed = CreateUnnamed(directory); unnamed.IsOpen()) {
      BackupFile backup(std::move(unnamed), "", std::move(directory));
      backup.unnamed_ = Unnamed{.beside = isBeside, .stem = where.name, .shownDirectory = shown};
      return backup;
    }
    // A file system without unnamed files (NFS, FUSE): a named file from the start.
    std::string name;
    if (FileHandle named = CreateExclusively(directory, where.name, OwnFileRole::kBackup, isBeside, name);
        named.IsOpen()) {
      std::string path = shown;
      path.append("/").append(name);
      return BackupFile(std::move(named), std::move(path), std::move(directory));
    }
  }
  return std::nullopt;
}

BackupFile::~BackupFile() {
  // An unnamed file goes with its handle.
  if (kept_ || unnamed_ || !directory_.IsOpen()) return;
  const std::size_t slash = path_.rfind('/');
  if (unlinkat(directory_.Get(), path_.c_str() + slash + 1, 0) == 0) {
    // Else a crash after the run could bring the backup back beside a finished output.
    static_cast<void>(fsync(directory_.Get()));
  }
}

int BackupFile::Sync() const noexcept { return fsync(handle_.Get()) == 0 ? 0 : errno; }

int BackupFile::Name() {
  if (unnamed_) {
    std::string name;
    const int error = WithFreshName(
        [&] { return posix::RandomName(unnamed_->stem, OwnFileRole::kBackup, unnamed_->beside); },
        [&](std::string fresh) {
          name = std::move(fresh);
          return posix::LinkUnnamed(handle_.Get(), directory_.Get(), name);
        },
        EEXIST);
    if (error != 0) return error;
    path_ = unnamed_->shownDirectory;
    path_.append("/").append(name);
    unnamed_.reset();
  }
  // A directory that cannot be synced (opened only to pass through) still holds the name.
  static_cast<void>(fsync(directory_.Get()));
  return 0;
}

FileHandle CreateSpoolFile(const OutputTarget& target) {
  FileHandle spool = CreateUnnamed(target.Where().directory);
  if (spool.IsOpen()) return spool;
  const FileHandle directory = OpenTemporaryDirectory();
  spool = CreateUnnamed(directory);
  if (spool.IsOpen() || !directory.IsOpen()) return spool;
  std::string name;
  spool = CreateExclusively(directory, target.Where().name, OwnFileRole::kSpool, false, name);
  if (spool.IsOpen()) unlinkat(directory.Get(), name.c_str(), 0);
  return spool;
}

}  // namespace torvexa
