#include "platform/file_handle.hpp"

#include <windows.h>

#include <utility>

namespace torvexa {

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kInvalid)));
  return closed != 0 ? 0 : static_cast<int>(GetLastError());
}

std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!handle.IsOpen() ||
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle.Get()), &information) == 0) {
    return std::nullopt;
  }
  return FileIdentity{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace torvexa
