#include "platform/input_file.hpp"

#include <windows.h>

#include <algorithm>

#include "errors/errors.hpp"
#include "platform/file_lock.hpp"
#include "platform/windows/held_file_wait.hpp"
#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

HANDLE Native(const FileHandle& handle) noexcept { return reinterpret_cast<HANDLE>(handle.Get()); }

}  // namespace

InputFile InputFile::Open(const std::string& path) {
  const std::wstring wide = windows::SystemPath(path);
  // Sharing reading alone fails while another process holds the file open for writing. Such a
  // writer is waited for, within the run's wait, and the file is then read as it left it; past
  // the wait the input is refused. A name that was there a moment ago (the run looked for it
  // first) and is absent now is being replaced, which ReplaceFileW does in two moves: it is
  // waited for too. The handle kept shares writing and deletion too, so that this run's own
  // output handle can rewrite the same file in place and move a new one over its name.
  FileHandle probe;
  for (;;) {
    probe = FileHandle(
        reinterpret_cast<FileHandle::Native>(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (probe.IsOpen()) break;
    const DWORD error = GetLastError();
    const bool mayPass = windows::IsKeptOutByHolder(error) || error == ERROR_FILE_NOT_FOUND;
    if (!mayPass || !PauseForHolder())
      RaiseCannotOpen(path, windows::IsKeptOutByHolder(error) ? RuleCause(Rule::kBusy)
                                                              : SystemCause(static_cast<int>(error)));
  }
  // A character device (a console, NUL, a serial port) is read through the first handle: a
  // console cannot be opened again through its handle, and Wine's server fails on the attempt.
  FileHandle handle;
  if (GetFileType(Native(probe)) != FILE_TYPE_CHAR) {
    handle = FileHandle(reinterpret_cast<FileHandle::Native>(
        ReOpenFile(Native(probe), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_FLAG_SEQUENTIAL_SCAN)));
  }
  if (!handle.IsOpen()) handle = std::move(probe);
  std::optional<std::uint64_t> length;
  LARGE_INTEGER size{};
  if (GetFileType(Native(handle)) == FILE_TYPE_DISK && GetFileSizeEx(Native(handle), &size) != 0 &&
      size.QuadPart > 0) {
    length = static_cast<std::uint64_t>(size.QuadPart);
  }
  std::optional<FileIdentity> identity = IdentityOf(handle);
  return InputFile(std::move(handle), identity, length);
}

std::optional<std::size_t> InputFile::ReadSome(const FileHandle& handle,
                                               std::span<std::uint8_t> buffer) noexcept {
  const auto request = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::size_t{1} << 30));
  DWORD got = 0;
  if (ReadFile(Native(handle), buffer.data(), request, &got, nullptr) != 0) return got;
  // The writer of a pipe closing its end is the pipe's end, not a failure.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return std::nullopt;
}

}  // namespace torvexa
