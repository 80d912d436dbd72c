#include "platform/backup_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/own_file_names.hpp"
#include "platform/posix/output_location.hpp"
#include "platform/posix/unnamed_link.hpp"

namespace torvexa {

namespace {

FileHandle OpenDirectory(const char* path) {
  return FileHandle(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// What the rules of own_file_names.hpp judge a temporary directory by, read from the directory
// opened, not from its name, so that a link flipped between a look and the open changes nothing.
TemporaryDirectoryFacts FactsOf(const FileHandle& directory) {
  TemporaryDirectoryFacts facts{.callerIsSuperuser = geteuid() == 0};
  struct stat status {};
  struct statfs system {};
  facts.opened =
      directory.IsOpen() && fstat(directory.Get(), &status) == 0 && fstatfs(directory.Get(), &system) == 0;
  facts.ownedByCallerOrRoot = status.st_uid == geteuid() || status.st_uid == 0;
  facts.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  facts.sticky = (status.st_mode & S_ISVTX) != 0;
  // As the kernel's unsigned number, where a 32-bit f_type would make RAMFS_MAGIC negative.
  const auto type = static_cast<unsigned long>(system.f_type);
  facts.inMemory = type == TMPFS_MAGIC || type == RAMFS_MAGIC;
  return facts;
}

// A temporary directory opened, with its path to show and its facts.
struct TemporaryDirectory {
  FileHandle handle;
  std::string path;
  TemporaryDirectoryFacts facts;
};

// The directory $TMPDIR names; unopened where it names none.
TemporaryDirectory OpenNamedByVariable() {
  const char* named = geteuid() == 0 ? nullptr : secure_getenv("TMPDIR");
  if (named == nullptr || *named != '/') return {};
  TemporaryDirectory directory{.handle = OpenDirectory(named), .path = named, .facts = {}};
  directory.facts = FactsOf(directory.handle);
  directory.facts.absolute = true;
  return directory;
}

// For a spool, which is gone as soon as it is open: $TMPDIR when TrustsTemporaryDirectory()
// says so; else /tmp.
FileHandle OpenTemporaryDirectory(std::string& shown) {
  TemporaryDirectory named = OpenNamedByVariable();
  if (TrustsTemporaryDirectory(named.facts)) {
    shown = named.path;
    return std::move(named.handle);
  }
  shown = "/tmp";
  return OpenDirectory("/tmp");
}

// For a backup, which must outlive a power cut: $TMPDIR, else /var/tmp, where KeepsBackups()
// says so; else none. /tmp is emptied when the machine starts, and is often in memory.
FileHandle OpenLastingTemporaryDirectory(std::string& shown) {
  TemporaryDirectory named = OpenNamedByVariable();
  if (KeepsBackups(named.facts, BackupDirectory::kNamedByVariable)) {
    shown = named.path;
    return std::move(named.handle);
  }
  shown = "/var/tmp";
  FileHandle lasting = OpenDirectory("/var/tmp");
  if (KeepsBackups(FactsOf(lasting), BackupDirectory::kSystemsLasting)) return lasting;
  return {};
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

// Where a file of the program's goes: the output's directory, else a temporary directory.
enum class Places { kBesideOrTemporary, kTemporaryAlone };

// What `make` makes in the first place that admits it of `places`. `make` takes the place's
// directory, whether it is the output's, and the directory's path to show; it gives nothing
// where it made nothing. `open` opens the temporary directory and gives its path to show.
template <typename Make>
auto InOwnFilePlace(const OutputTarget& target, Places places, FileHandle (*open)(std::string&),
                    const Make& make) -> decltype(make(std::declval<FileHandle&>(), true, std::string())) {
  if (places == Places::kBesideOrTemporary) {
    FileHandle beside(fcntl(target.Where().directory.Get(), F_DUPFD_CLOEXEC, 0));
    if (beside.IsOpen()) {
      const std::size_t slash = target.UserPath().rfind('/');
      if (auto made =
              make(beside, true, slash == std::string::npos ? "." : target.UserPath().substr(0, slash)))
        return made;
    }
  }
  std::string shown;
  FileHandle temporary = open(shown);
  if (!temporary.IsOpen()) return {};
  return make(temporary, false, shown);
}

}  // namespace

std::optional<BackupFile> BackupFile::CreateFor(const OutputTarget& target, Cause& whyNot) {
  return Create(target, true, whyNot);
}

std::optional<BackupFile> BackupFile::CreateAway(const OutputTarget& target, Cause& whyNot) {
  return Create(target, false, whyNot);
}

std::optional<BackupFile> BackupFile::Create(const OutputTarget& target, bool besideFirst, Cause& whyNot) {
  const std::string& stem = target.Where().name;
  // Until a temporary directory is tried, none was found that keeps a backup across a restart.
  Cause why = RuleCause(Rule::kNoLastingPlace);
  std::optional<BackupFile> made = InOwnFilePlace(
      target, besideFirst ? Places::kBesideOrTemporary : Places::kTemporaryAlone,
      OpenLastingTemporaryDirectory,
      [&](FileHandle& directory, bool beside, const std::string& fallback) -> std::optional<BackupFile> {
        const std::string shown = posix::PathOfDirectory(directory, fallback);
        if (FileHandle unnamed = CreateUnnamed(directory); unnamed.IsOpen()) {
          BackupFile backup(std::move(unnamed), "", std::move(directory), beside);
          backup.unnamed_ = Unnamed{.stem = stem, .shownDirectory = shown};
          return backup;
        }
        // A file system without unnamed files (NFS, FUSE): a named file from the start.
        std::string name;
        FileHandle named = CreateExclusively(directory, stem, OwnFileRole::kBackup, beside, name);
        if (!named.IsOpen()) {
          if (!beside) {
            // The temporary directory refused it: the line names that directory.
            why = SystemCause(errno);
            why.name = shown;
          }
          return std::nullopt;
        }
        std::string path = shown;
        path.append("/").append(name);
        return BackupFile(std::move(named), std::move(path), std::move(directory), beside);
      });
  if (!made) whyNot = std::move(why);
  return made;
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
    const int error =
        WithFreshName([&] { return posix::RandomName(unnamed_->stem, OwnFileRole::kBackup, beside_); },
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
  std::optional<FileHandle> spool = InOwnFilePlace(
      target, Places::kBesideOrTemporary, OpenTemporaryDirectory,
      [&](const FileHandle& directory, bool beside, const std::string&) -> std::optional<FileHandle> {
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
