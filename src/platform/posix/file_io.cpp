#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/system_calls.hpp"

namespace torvexa {

// The build gives every target 64-bit file offsets and time: without them a 32-bit build could
// not even learn the size of a file past 2 GiB (EOVERFLOW).
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(std::time_t) == 8, "build with _TIME_BITS=64");

int WriteAll(const FileHandle& file, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written =
        posix::RetryInterrupted([&] { return write(file.Get(), bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int WriteAllAt(const FileHandle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = posix::RetryInterrupted(
        [&] { return pwrite(file.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

std::optional<std::size_t> ReadAt(const FileHandle& file, std::span<std::uint8_t> buffer,
                                  std::uint64_t offset, int& error) noexcept {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = posix::RetryInterrupted([&] {
      return pread(file.Get(), buffer.data() + filled, buffer.size() - filled,
                   static_cast<off_t>(offset + filled));
    });
    if (got < 0) {
      error = errno;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

int TruncateFile(const FileHandle& file, std::uint64_t length) noexcept {
  if (posix::RetryInterrupted([&] { return ftruncate(file.Get(), static_cast<off_t>(length)); }) != 0)
    return errno;
  return 0;
}

int SyncFile(const FileHandle& file) noexcept { return fsync(file.Get()) == 0 ? 0 : errno; }

void StartWriteback(const FileHandle& file, std::uint64_t offset, std::uint64_t length) noexcept {
  // Only starts the writeback of pages not yet on their way; the errors it meets are the file's,
  // for the sync to report.
  static_cast<void>(sync_file_range(file.Get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                                    SYNC_FILE_RANGE_WRITE));
}

namespace {

constexpr std::uint64_t kBlockUnit = 512;  // of st_blocks

// Whether the blocks a reservation of `length` bytes adds to the file with `status` fit in the
// room any user may take on its file system; true where the system cannot say.
bool RoomForAnyUser(const FileHandle& file, const struct stat& status, std::uint64_t length) noexcept {
  struct statvfs system {};
  if (fstatvfs(file.Get(), &system) != 0 || system.f_frsize == 0) return true;
  const std::uint64_t unit = system.f_frsize;
  const std::uint64_t wanted = (length + unit - 1) / unit * unit;
  const auto held = static_cast<std::uint64_t>(status.st_blocks) * kBlockUnit;
  return wanted <= held || wanted - held <= static_cast<std::uint64_t>(system.f_bavail) * unit;
}

}  // namespace

bool RoomToReserve(const FileHandle& file, std::uint64_t length) noexcept {
  // In another user's file the reservation alone clears the set-ID bits and changes the times,
  // and one refused keeps what it took (ext4): it is asked for only where the room of
  // unprivileged users holds it, for root too, whom the file system's reserve would serve.
  struct stat status {};
  return length == 0 || fstat(file.Get(), &status) != 0 || status.st_uid == geteuid() ||
         RoomForAnyUser(file, status, length);
}

int ReserveSpace(const FileHandle& file, std::uint64_t length) noexcept {
  if (length == 0) return 0;
  if (posix::RetryInterrupted(
          [&] { return fallocate(file.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)); }) == 0)
    return 0;
  return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
}

bool IsWantOfSpace(int error) noexcept { return error == ENOSPC || error == EDQUOT; }

std::optional<std::uint64_t> FileSizeLimit() noexcept {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> FileLength(const FileHandle& file) noexcept {
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

int ReleaseSpacePastEnd(const FileHandle& file, std::uint64_t reservedLength) noexcept {
  // Another writer may be appending to the file: only what lies past its end now is let go.
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return errno;
  const auto end = static_cast<std::uint64_t>(status.st_size);
  if (end >= reservedLength) return 0;
  if (posix::RetryInterrupted([&] {
        return fallocate(file.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size,
                         static_cast<off_t>(reservedLength - end));
      }) != 0)
    return errno;
  // ext4 punches no hole past a file's end; there only a cut to the length it has frees the
  // blocks. In another user's file, whose owner may be appending to it, that length is the one
  // just read: an append in the instant between is cut.
  const auto blockSize = static_cast<std::uint64_t>(status.st_blksize);
  if (fstat(file.Get(), &status) != 0 ||
      static_cast<std::uint64_t>(status.st_blocks) * kBlockUnit <=
          (end + blockSize - 1) / blockSize * blockSize ||
      static_cast<std::uint64_t>(status.st_size) != end)
    return 0;
  return TruncateFile(file, end);
}

}  // namespace torvexa
