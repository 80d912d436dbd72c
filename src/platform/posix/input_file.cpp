#include "platform/input_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errors/errors.hpp"
#include "platform/file_lock.hpp"
#include "platform/posix/file_status.hpp"
#include "platform/posix/lease_aware_open.hpp"
#include "platform/posix/path_walk.hpp"
#include "platform/posix/system_calls.hpp"

namespace torvexa {

namespace {

// The one place an input is opened. A file reached by name is opened again by that name
// without following, and the caller checks that it is the entry the walk judged. A lease holder
// keeps the open waiting no longer than another run's lock would.
FileHandle OpenForReading(const posix::PathEnd& end) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (end.followed.IsOpen()) {
    const std::string reopen = posix::ProcessDescriptorPath(end.followed.Get());
    return posix::OpenWithinPatience(AT_FDCWD, reopen.c_str(), kFlags);
  }
  // A descriptor the process was started with is opened anew through its entry, as the
  // system's own /dev/stdin would be.
  return posix::OpenWithinPatience(end.directory.Get(), end.name.c_str(),
                                   end.descriptor ? kFlags : kFlags | O_NOFOLLOW);
}

// The kernel's attribute file systems give their files a length of 0 or of a page, whatever
// they hold: those are read to their end. A file of any other file system that ends before its
// length was cut short meanwhile.
bool LengthIsOnlyNominal(const FileHandle& file) noexcept {
  constexpr unsigned long kConfigFsMagic = 0x62656570;  // not in every <linux/magic.h>
  struct statfs system {};
  if (fstatfs(file.Get(), &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case kConfigFsMagic:
      return true;
    default:
      return false;
  }
}

bool IsTheEntryJudged(const posix::PathEnd& end, const struct stat& opened) noexcept {
  if (end.descriptor) return true;
  return posix::IdentityFromStatus(opened) == posix::IdentityFromStatus(end.status);
}

}  // namespace

InputFile InputFile::Open(const std::string& path) {
  // A name swapped between the walk and the open is walked again, a few times at most.
  constexpr int kAttempts = 8;
  Cause why;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::optional<posix::PathEnd> end = posix::WalkPath(path, posix::WalkPurpose::kInput, why);
    if (!end) break;
    if (!end->exists) {
      why = SystemCause(ENOENT);
      break;
    }
    FileHandle handle = OpenForReading(*end);
    struct stat status {};
    if (!handle.IsOpen() || fstat(handle.Get(), &status) != 0) {
      // A lease holder that kept the file past the wait.
      why = errno == EWOULDBLOCK ? RuleCause(Rule::kBusy) : SystemCause(errno);
      break;
    }
    if (!IsTheEntryJudged(*end, status)) {
      why = RuleCause(Rule::kNameChanged);
      continue;
    }
    std::optional<std::uint64_t> length;
    if (S_ISREG(status.st_mode) && status.st_size > 0 && !LengthIsOnlyNominal(handle)) {
      length = static_cast<std::uint64_t>(status.st_size);
      static_cast<void>(posix_fadvise(handle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL));
    }
    return InputFile(std::move(handle), posix::IdentityFromStatus(status), length);
  }
  RaiseCannotOpen(path, std::move(why));
}

std::optional<std::size_t> InputFile::ReadSome(const FileHandle& handle,
                                               std::span<std::uint8_t> buffer) noexcept {
  const ssize_t got =
      posix::RetryInterrupted([&] { return read(handle.Get(), buffer.data(), buffer.size()); });
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got);
}

}  // namespace torvexa
