/*
 * Identifies an open file by its volume serial number and file index, or gives nothing when the
 * query fails.
 */
#include "platform/file_identity.hpp"

#include <windows.h>

namespace torvexa {

std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!handle.IsOpen() ||
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle.Get()), &information) == 0) {
    return std::nullopt;
  }
  // Index halves 2 (high) and 5 (low) make 0x200000005.
  return FileIdentity{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace torvexa
