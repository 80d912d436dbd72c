#include "platform/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.hpp"
#include "platform/posix/file_status.hpp"
#include "platform/posix/lease_aware_open.hpp"
#include "program/errors.hpp"

namespace torvexa {

namespace {

enum class LastComponent { kNotALink, kTrustedLink, kPlantedLink };

LastComponent Examine(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directoryPath = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const FileHandle directory(open(directoryPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat directoryStatus {};
  struct stat entry {};
  if (!directory.IsOpen() || fstat(directory.Get(), &directoryStatus) != 0 ||
      fstatat(directory.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) {
    return LastComponent::kNotALink;
  }
  return posix::IsPlantedEntry(directoryStatus, entry) ? LastComponent::kPlantedLink
                                                       : LastComponent::kTrustedLink;
}

// Opens `path`, following a link in its last component only when nobody else planted it. The
// file is first opened without following, so a link swapped in after a look is never followed
// unseen; a link that passed the look can only be changed by its owner or the directory's.
FileHandle OpenUnlessPlanted(const std::string& path) {
  constexpr int kAttempts = 8;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    FileHandle handle =
        posix::OpenWithinPatience(AT_FDCWD, path.c_str(), kFlags | O_NOFOLLOW, kPatienceForOtherRuns);
    if (handle.IsOpen() || errno != ELOOP) return handle;
    switch (Examine(path)) {
      case LastComponent::kTrustedLink:
        return posix::OpenWithinPatience(AT_FDCWD, path.c_str(), kFlags, kPatienceForOtherRuns);
      case LastComponent::kPlantedLink:
        return {};
      case LastComponent::kNotALink:
        break;  // changed since the open: look again
    }
  }
  return {};
}

}  // namespace

InputFile InputFile::Open(const std::string& path) {
  FileHandle handle = OpenUnlessPlanted(path);
  struct stat status {};
  if (!handle.IsOpen() || fstat(handle.Get(), &status) != 0) {
    Raise<EFOpenError>(CannotOpenFileMessage(path));
  }
  std::optional<std::uint64_t> length;
  // procfs and sysfs files report length 0 yet have content: read those to their end.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    length = static_cast<std::uint64_t>(status.st_size);
    static_cast<void>(posix_fadvise(handle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  }
  return InputFile(std::move(handle), length);
}

std::optional<std::size_t> InputFile::ReadSome(const FileHandle& handle,
                                               std::span<std::uint8_t> buffer) noexcept {
  for (;;) {
    const ssize_t got = read(handle.Get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace torvexa
