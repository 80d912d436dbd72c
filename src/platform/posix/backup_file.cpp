#include "platform/backup_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/output_location.hpp"

namespace torvexa {

namespace {

// $TMPDIR only when it is safe to trust: never for the superuser, and only when the directory
// belongs to the caller or to root.
std::string TemporaryDirectory() {
  if (geteuid() != 0) {
    const char* chosen = secure_getenv("TMPDIR");
    struct stat status {};
    if (chosen != nullptr && *chosen == '/' && stat(chosen, &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_uid == geteuid() || status.st_uid == 0)) {
      return chosen;
    }
  }
  return "/tmp";
}

FileHandle OpenDirectory(const std::string& path) {
  return FileHandle(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A new file with a fresh name in `directory`; the name through `name`.
FileHandle CreateExclusively(const FileHandle& directory, const std::string& prefix, const std::string& stem,
                             const std::string& role, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = posix::RandomName(prefix, stem, role);
    FileHandle file(
        openat(directory.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.IsOpen() || errno != EEXIST) return file;
  }
  return {};
}

}  // namespace

std::optional<BackupFile> BackupFile::CreateFor(const OutputTarget& target) {
  const OutputTarget::Location& where = target.Where();
  std::string name;
  FileHandle file = CreateExclusively(where.directory, ".", where.name, "backup-", name);
  if (file.IsOpen()) {
    const std::size_t slash = where.userPath.rfind('/');
    const std::string shown = slash == std::string::npos ? "." : where.userPath.substr(0, slash);
    FileHandle directory(fcntl(where.directory.Get(), F_DUPFD_CLOEXEC, 0));
    return BackupFile(std::move(file), posix::PathOfDirectory(where.directory, shown) + "/" + name,
                      std::move(directory));
  }
  const std::string temporary = TemporaryDirectory();
  FileHandle directory = OpenDirectory(temporary);
  if (!directory.IsOpen()) return std::nullopt;
  FileHandle inTemporary = CreateExclusively(directory, "", where.name, "backup-", name);
  if (!inTemporary.IsOpen()) return std::nullopt;
  return BackupFile(std::move(inTemporary), temporary + "/" + name, std::move(directory));
}

BackupFile::~BackupFile() {
  if (kept_ || !directory_.IsOpen()) return;
  const std::size_t slash = path_.rfind('/');
  // Synced, so that a power cut once the run is over finds no backup beside a complete file.
  if (unlinkat(directory_.Get(), path_.c_str() + slash + 1, 0) == 0)
    static_cast<void>(fsync(directory_.Get()));
}

int BackupFile::Sync() const noexcept {
  if (fsync(handle_.Get()) != 0) return errno;
  // A directory that cannot be synced (opened only to pass through) still holds the name.
  static_cast<void>(fsync(directory_.Get()));
  return 0;
}

FileHandle CreateSpoolFile(const OutputTarget& target) {
  FileHandle spool(openat(target.Where().directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (spool.IsOpen()) return spool;
  const FileHandle directory = OpenDirectory(TemporaryDirectory());
  spool = FileHandle(openat(directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (spool.IsOpen() || !directory.IsOpen()) return spool;
  std::string name;
  spool = CreateExclusively(directory, "", target.Where().name, "spool-", name);
  if (spool.IsOpen()) unlinkat(directory.Get(), name.c_str(), 0);
  return spool;
}

}  // namespace torvexa
