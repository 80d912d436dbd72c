#include "platform/file_io.hpp"

#include <windows.h>

#include <algorithm>

namespace torvexa {

namespace {

constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing from MinGW's headers

HANDLE Native(const FileHandle& file) noexcept { return reinterpret_cast<HANDLE>(file.Get()); }

// Transfer counts are DWORDs, so a larger span goes in pieces: 2.5 GiB is requested as 1, 1 and
// 0.5 GiB.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

int LastError() noexcept { return static_cast<int>(GetLastError()); }

// Offset 0x100000005 splits into OffsetHigh 1 and Offset 5.
OVERLAPPED At(std::uint64_t offset) noexcept {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// A read or write at an offset moves a synchronous handle's position; it is put back.
class PositionKept {
 public:
  explicit PositionKept(HANDLE file) noexcept : file_(file) {
    // Where the position cannot be read, kept_ is false and the destructor moves nothing.
    kept_ = SetFilePointerEx(file_, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;
  ~PositionKept() {
    if (kept_) SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN);
  }

 private:
  HANDLE file_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

}  // namespace

int WriteAll(const FileHandle& file, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto request = static_cast<DWORD>(std::min(bytes.size(), kLargestRequest));
    if (WriteFile(Native(file), bytes.data(), request, &written, nullptr) == 0) return LastError();
    // A successful call that wrote nothing would otherwise repeat forever on the same bytes.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes = bytes.subspan(written);
  }
  return 0;
}

int WriteAllAt(const FileHandle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) noexcept {
  const PositionKept kept(Native(file));
  while (!bytes.empty()) {
    DWORD written = 0;
    OVERLAPPED at = At(offset);
    const auto request = static_cast<DWORD>(std::min(bytes.size(), kLargestRequest));
    // The error code is read before kept's destructor runs, whose own system call could replace
    // it.
    if (WriteFile(Native(file), bytes.data(), request, &written, &at) == 0) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes = bytes.subspan(written);
    offset += written;
  }
  return 0;
}

std::optional<std::size_t> ReadAt(const FileHandle& file, std::span<std::uint8_t> buffer,
                                  std::uint64_t offset, int& error) noexcept {
  const PositionKept kept(Native(file));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    DWORD got = 0;
    OVERLAPPED at = At(offset + filled);
    const auto request = static_cast<DWORD>(std::min(buffer.size() - filled, kLargestRequest));
    if (ReadFile(Native(file), buffer.data() + filled, request, &got, &at) == 0) {
      // A read at an offset at or past the end fails with this code; it ends the loop, so a short
      // count means end of file.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      error = LastError();
      return std::nullopt;
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// Sets the length directly, without moving the handle's position there first.
int TruncateFile(const FileHandle& file, std::uint64_t length) noexcept {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(Native(file), FileEndOfFileInfo, &end, sizeof end) != 0 ? 0 : LastError();
}

int SyncFile(const FileHandle& file) noexcept {
  return FlushFileBuffers(Native(file)) != 0 ? 0 : LastError();
}

// Windows starts no writeback on request: FlushFileBuffers writes it all.
void StartWriteback(const FileHandle& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {
}

// A refused allocation leaves nothing behind: the file system's own answer is enough.
bool RoomToReserve(const FileHandle& /*file*/, std::uint64_t /*length*/) noexcept { return true; }

int ReserveSpace(const FileHandle& file, std::uint64_t length) noexcept {
  // An allocation below the file's length would cut the file: only growth is reserved.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(Native(file), &size) == 0 || length <= static_cast<std::uint64_t>(size.QuadPart))
    return 0;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(Native(file), FileAllocationInfo, &allocation, sizeof allocation) != 0)
    return 0;
  // Only a lack of space or quota is reported; any other refusal counts as success, since the
  // reservation is optional.
  const DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == kDiskQuotaExceeded
             ? static_cast<int>(error)
             : 0;
}

bool IsWantOfSpace(int error) noexcept {
  const auto code = static_cast<DWORD>(error);
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
}

// Windows sets no limit on the length of a file a process writes.
std::optional<std::uint64_t> FileSizeLimit() noexcept { return std::nullopt; }

std::optional<std::uint64_t> FileLength(const FileHandle& file) noexcept {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(Native(file), &size) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The allocation ReserveSpace() sets past the end is the file system's to trim when the file is
// closed.
int ReleaseSpacePastEnd(const FileHandle& /*file*/, std::uint64_t /*reservedLength*/) noexcept { return 0; }

}  // namespace torvexa
