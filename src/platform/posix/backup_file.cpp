#include "platform/backup_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/own_file_names.hpp"
#include "platform/posix/output_location.hpp"
#include "platform/posix/unnamed_link.hpp"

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

// What `make` makes in the first place that admits it of those a file of the program's goes in:
// the output's directory, else the temporary directory. `make` takes the place's directory and
// whether it is the output's, and gives nothing where it made nothing.
template <typename Make>
auto InOwnFilePlace(const OutputTarget& target, const Make& make)
    -> decltype(make(std::declval<FileHandle&>(), true)) {
  FileHandle beside(fcntl(target.Where().directory.Get(), F_DUPFD_CLOEXEC, 0));
  if (beside.IsOpen()) {
    if (auto made = make(beside, true)) return made;
  }
  FileHandle temporary = OpenTemporaryDirectory();
  if (!temporary.IsOpen()) return {};
  return make(temporary, false);
}

}  // namespace

std::optional<BackupFile> BackupFile::CreateFor(const OutputTarget& target) {
  const OutputTarget::Location& where = target.Where();
  const std::size_t slash = target.UserPath().rfind('/');
  const std::string besideShown = slash == std::string::npos ? "." : target.UserPath().substr(0, slash);
  return InOwnFilePlace(target, [&](FileHandle& directory, bool beside) -> std::optional<BackupFile> {
    const std::string shown = posix::PathOfDirectory(directory, beside ? besideShown : "/tmp");
    if (FileHandle unnamed = CreateUnnamed(directory); unnamed.IsOpen()) {
      BackupFile backup(std::move(unnamed), "", std::move(directory));
      backup.unnamed_ = Unnamed{.beside = beside, .stem = where.name, .shownDirectory = shown};
      return backup;
    }
    // A file system without unnamed files (NFS, FUSE): a named file from the start.
    std::string name;
    FileHandle named = CreateExclusively(directory, where.name, OwnFileRole::kBackup, beside, name);
    if (!named.IsOpen()) return std::nullopt;
    std::string path = shown;
    path.append("/").append(name);
    return BackupFile(std::move(named), std::move(path), std::move(directory));
  });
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
  std::optional<FileHandle> spool =
      InOwnFilePlace(target, [&](const FileHandle& directory, bool beside) -> std::optional<FileHandle> {
        if (FileHandle unnamed = CreateUnnamed(directory); unnamed.IsOpen()) return unnamed;
        if (beside) return std::nullopt;
        std::string name;
        FileHandle named =
            CreateExclusively(directory, target.Where().name, OwnFileRole::kSpool, false, name);
        if (!named.IsOpen()) return std::nullopt;
        unlinkat(directory.Get(), name.c_str(), 0);
        return named;
      });
  return spool ? std::move(*spool) : FileHandle();
}

}  // namespace torvexa
