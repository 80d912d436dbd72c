#include "platform/file_handle.hpp"

#include <windows.h>
#include <winternl.h>

#include <utility>

namespace torvexa {

namespace {

// A character device (NUL, a serial port) has no file index: it is known by the name the system
// gives the device itself (\Device\Null, \Device\Serial0), whatever name it was opened by. Its
// volume part lies past the 32 bits of every volume serial number, so that no file's identity
// equals a device's. A console has none: CON, CONIN$ and CONOUT$ lead to different objects, and
// the console is not opened a second time by its name.
std::optional<FileIdentity> DeviceIdentity(HANDLE device) noexcept {
  constexpr std::uint64_t kDeviceVolume = std::uint64_t{1} << 32;
  DWORD mode = 0;
  if (GetFileType(device) != FILE_TYPE_CHAR || GetConsoleMode(device, &mode) != 0) return std::nullopt;
  // Looked up rather than linked: the program links no library of the native interface.
  static const auto query = reinterpret_cast<decltype(&NtQueryObject)>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return std::nullopt;
  union {
    OBJECT_NAME_INFORMATION information;
    wchar_t room[MAX_PATH + sizeof(OBJECT_NAME_INFORMATION) / sizeof(wchar_t)];
  } name{};
  ULONG length = 0;
  if (query(device, ObjectNameInformation, &name, sizeof name, &length) < 0 ||
      name.information.Name.Length == 0)
    return std::nullopt;
  // FNV-1a over the name's UTF-16 units.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (USHORT at = 0; at < name.information.Name.Length / sizeof(wchar_t); ++at) {
    hash = (hash ^ static_cast<std::uint16_t>(name.information.Name.Buffer[at])) * 0x100000001B3ULL;
  }
  return FileIdentity{.volume = kDeviceVolume, .index = hash};
}

}  // namespace

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kInvalid)));
  return closed != 0 ? 0 : static_cast<int>(GetLastError());
}

std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept {
  if (!handle.IsOpen()) return std::nullopt;
  const auto native = reinterpret_cast<HANDLE>(handle.Get());
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(native, &information) == 0) return DeviceIdentity(native);
  return FileIdentity{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace torvexa
