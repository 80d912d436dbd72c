// FSCTL_QUERY_ALLOCATED_RANGES on NTFS and ReFS: a file not marked sparse reports all of itself
// allocated, and a file system without the request (FAT, exFAT, some network shares) fails it,
// so the whole file is read as data there. A new file is marked sparse before it is extended
// over a hole; where that fails, Windows stores the range as zeros.
#include "platform/data_ranges.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

namespace torvexa {

namespace {

HANDLE Native(const FileHandle& file) noexcept { return reinterpret_cast<HANDLE>(file.Get()); }

FileStretch HoleToTheEnd(const FileHandle& file, std::uint64_t offset, std::uint64_t limit) noexcept {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(Native(file), &size) == 0 || size.QuadPart <= 0) return {.hole = false, .end = limit};
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  if (length <= offset) return {.hole = false, .end = limit};
  return {.hole = true, .end = std::min(length, limit)};
}

}  // namespace

FileStretch StretchAt(const FileHandle& file, std::uint64_t offset, std::uint64_t limit) noexcept {
  const FileStretch data{.hole = false, .end = limit};
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  asked.Length.QuadPart = static_cast<LONGLONG>(limit - offset);
  FILE_ALLOCATED_RANGE_BUFFER first{};
  DWORD returned = 0;
  // ERROR_MORE_DATA: more ranges follow the first, which is all this needs.
  if (DeviceIoControl(Native(file), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first, sizeof first,
                      &returned, nullptr) == 0 &&
      GetLastError() != ERROR_MORE_DATA)
    return data;
  if (returned < sizeof first) return HoleToTheEnd(file, offset, limit);
  const auto begins = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
  const std::uint64_t ends = begins + static_cast<std::uint64_t>(first.Length.QuadPart);
  if (begins > offset) return {.hole = true, .end = std::min(begins, limit)};
  if (ends <= offset) return data;
  return {.hole = false, .end = std::min(ends, limit)};
}

// The allocated size counts clusters a sparse file may share with its holes' neighbours; the
// ranges tell surely.
bool StoresEveryByte(const FileHandle& /*file*/, std::uint64_t /*length*/) noexcept { return false; }

void AllowHoles(const FileHandle& file) noexcept {
  FILE_SET_SPARSE_BUFFER sparse{};
  sparse.SetSparse = TRUE;
  DWORD returned = 0;
  static_cast<void>(DeviceIoControl(Native(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0,
                                    &returned, nullptr));
}

int SkipAhead(const FileHandle& file, std::uint64_t length) noexcept {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(Native(file), distance, nullptr, FILE_CURRENT) != 0
             ? 0
             : static_cast<int>(GetLastError());
}

}  // namespace torvexa
