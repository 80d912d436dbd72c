// Output names are resolved by the system once, through a handle: links and junctions on the
// way and in the last component lead to the file itself, whose own path (from the handle) every
// later step uses, so that a link stays a link and the file it leads to gets the new content.
// The output's directory is held open without sharing deletion, so nobody renames or removes
// it during the run.
#include "platform/output_target.hpp"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "errors/errors.hpp"
#include "platform/file_lock.hpp"
#include "platform/windows/held_file_wait.hpp"
#include "platform/windows/output_location.hpp"
#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileHandle Open(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  return FileHandle(reinterpret_cast<FileHandle::Native>(
      CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr)));
}

std::wstring FinalPath(const FileHandle& file) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(windows::Native(file), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) return {path.data(), length};
    path.resize(length + 1);
  }
}

std::wstring AbsolutePath(const std::wstring& path) {
  if (windows::HasSystemPrefix(path)) return path;
  std::vector<wchar_t> full(path.size() + MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      const std::wstring absolute(full.data(), length);
      if (absolute.starts_with(L"\\\\?\\") || absolute.starts_with(L"\\\\.\\")) return absolute;
      if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
      return L"\\\\?\\" + absolute;
    }
    full.resize(length + 1);
  }
}

std::optional<FileIdentity> IdentityFromInformation(const BY_HANDLE_FILE_INFORMATION& information) noexcept {
  return FileIdentity{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// The process may make `owner` the owner of a file: it is the process's user, or a group of its
// token that may own objects.
bool MayOwnAs(PSID owner) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  bool may = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenGroups}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (may || size == 0 || GetTokenInformation(token, kind, buffer.data(), size, &size) == 0) continue;
    if (kind == TokenUser) {
      may = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) != 0;
      continue;
    }
    const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    for (DWORD index = 0; !may && index < groups->GroupCount; ++index) {
      const SID_AND_ATTRIBUTES& group = groups->Groups[index];
      may = (group.Attributes & SE_GROUP_OWNER) != 0 && EqualSid(owner, group.Sid) != 0;
    }
  }
  CloseHandle(token);
  return may;
}

// Whether a new file in place of the one `file` is open on (with READ_CONTROL) keeps its owner.
Ownership OwnershipOf(const FileHandle& file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!file.IsOpen() || GetSecurityInfo(windows::Native(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return Ownership::kUnreadable;
  }
  const Ownership ownership = owner == nullptr
                                  ? Ownership::kUnreadable
                                  : (MayOwnAs(owner) ? Ownership::kCarriesOver : Ownership::kWouldBeLost);
  LocalFree(descriptor);
  return ownership;
}

// The device namespace with nothing after a device's own name (\\.\PhysicalDrive1, \\.\E:,
// \\?\Volume{...}): a device itself, where \\.\C:\data\out.bin is a file on one.
bool IsDeviceName(const std::wstring& path) {
  return (path.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\?\\")) &&
         path.find(L'\\', 4) == std::wstring::npos;
}

// The existing file at `path` is held open by another process in a way that keeps this run from
// writing it, or from replacing it where `replaces` says a new file would stand in for it (see
// IsHeldAgainstReplacement).
bool HeldByAnother(const std::wstring& path, ReplacementRule replaces) {
  // Only files are opened to see: a device or a pipe (\\.\pipe\...) takes an open as a use.
  if (path.starts_with(L"\\\\.\\") || IsDeviceName(path)) return false;
  {
    const FileHandle file = Open(path, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.IsOpen() || GetFileType(windows::Native(file)) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(windows::Native(file), &information) == 0 ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return false;
    }
    const FileHandle writable = Open(path, GENERIC_WRITE, kShareAll, 0);
    if (!writable.IsOpen()) return windows::IsKeptOutByHolder(GetLastError());
    if (!replaces(OwnershipOf(Open(path, READ_CONTROL, kShareAll, 0)), information.nNumberOfLinks > 1))
      return false;
  }
  const FileHandle replaceable = Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, 0);
  return !replaceable.IsOpen() && windows::IsKeptOutByHolder(GetLastError());
}

}  // namespace

namespace windows {

std::wstring RandomName(const std::wstring& stem, OwnFileRole role, bool beside) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t noise = static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ULL ^
                        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                        (++counter * 0xBF58476D1CE4E5B9ULL);
  NameNoise bytes{};
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(noise);
    noise = (noise >> 8) ^ (noise << 13) ^ 0x94D049BB133111EBULL;
  }
  return WideFromUtf8(OwnFileName(Utf8FromWide(stem), role, beside, bytes));
}

std::string ShownPath(const std::wstring& path) { return Utf8FromWide(WithoutLongPrefix(path)); }

}  // namespace windows

OutputTarget OutputTarget::Find(const std::string& path, ReplacementRule replaces) {
  Examined examined(path);
  LocationHandle location = std::make_unique<Location>();
  // "dir\" and "." name directories, which are never outputs.
  if (path.empty() || path.back() == '\\' || path.back() == '/')
    RaiseCannotCreate(path, RuleCause(Rule::kIsDirectory));
  const std::wstring wide = windows::SystemPath(path);
  // A holder that lets go within the run's wait, another run of the program among them, is
  // waited for, and the file is then examined as that holder left it.
  while (HeldByAnother(wide, replaces) && PauseForHolder()) {
  }

  const FileHandle file = Open(wide, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file.IsOpen()) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) RaiseCannotCreate(path, SystemCause(static_cast<int>(error)));
    // A link that leads nowhere: what it would create is not known without following it by hand.
    if (Open(wide, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)
            .IsOpen()) {
      RaiseCannotCreate(path, SystemCause(static_cast<int>(error)));
    }
    location->path = AbsolutePath(wide);
  } else if (IsDeviceName(wide) && GetFileType(windows::Native(file)) == FILE_TYPE_DISK) {
    // A disk or volume, written straight and flushed: it is no file to replace.
    examined.kind = TargetKind::kSpecial;
    examined.blockDevice = true;
    location->path = wide;
    return {std::move(examined), std::move(location)};
  } else if (GetFileType(windows::Native(file)) != FILE_TYPE_DISK) {
    // NUL, CON, a serial port or a named pipe: written straight, by the name the user gave. A
    // device is known by its identity, so that a run in place on it reads and writes it through.
    examined.kind = TargetKind::kSpecial;
    if (const std::optional<FileIdentity> device = IdentityOf(file)) examined.identity = *device;
    location->path = wide;
    return {std::move(examined), std::move(location)};
  } else {
    if (GetFileInformationByHandle(windows::Native(file), &location->information) == 0)
      RaiseCannotCreate(path, SystemCause(static_cast<int>(GetLastError())));
    const BY_HANDLE_FILE_INFORMATION& information = location->information;
    examined.length =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    examined.hasOtherLinks = information.nNumberOfLinks > 1;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      examined.kind = TargetKind::kDirectory;
      return {std::move(examined), std::move(location)};
    }
    examined.kind = TargetKind::kRegular;
    examined.identity = *IdentityFromInformation(information);
    location->path = FinalPath(file);
    // Some systems (Wine among them) give no final path beyond the usual limit: then the name
    // as given stands, and a link in its last component is caught by the identity checks.
    if (location->path.empty()) location->path = AbsolutePath(wide);
  }

  const std::size_t separator = location->path.find_last_of(L'\\');
  if (location->path.empty() || separator == std::wstring::npos || separator + 1 == location->path.size())
    RaiseCannotCreate(path, RuleCause(Rule::kIsDirectory));
  location->directory = location->path.substr(0, separator + 1);
  location->name = location->path.substr(separator + 1);
  location->heldDirectory = Open(location->directory, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_FLAG_BACKUP_SEMANTICS);
  // A directory the caller may write to but not list, or one another process holds, is used
  // without the hold.
  if (!location->heldDirectory.IsOpen()) {
    location->heldDirectory =
        Open(location->directory, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (!location->heldDirectory.IsOpen())
    RaiseCannotCreate(path, SystemCause(static_cast<int>(GetLastError())));
  return {std::move(examined), std::move(location)};
}

// A new file gets the old file's owner from TakeAttributesOf, and its access control list and
// attributes from ReplaceFileW. The process may set as owner its own user or a group of its
// token that may own objects.
Ownership OutputTarget::NewFileOwnership() const noexcept {
  try {
    return OwnershipOf(Open(location_->path, READ_CONTROL, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
  } catch (...) {
    return Ownership::kUnreadable;
  }
}

bool OutputTarget::HasWriteBit() const noexcept {
  return (location_->information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool OutputTarget::MayBeWritten() const noexcept {
  const Location& where = *location_;
  if ((where.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  try {
    return Open(where.path, GENERIC_WRITE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT).IsOpen();
  } catch (...) {
    return false;
  }
}

// A file that is to be replaced must admit the access ReplaceFileW takes; one held open without
// sharing deletion would fail only at the very end.
bool OutputTarget::IsHeldAgainstReplacement() const noexcept {
  try {
    const FileHandle replaceable =
        Open(location_->path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    return !replaceable.IsOpen() && GetLastError() == ERROR_SHARING_VIOLATION;
  } catch (...) {
    return true;
  }
}

// Windows directories have no sticky bit: nobody can plant a file where only its owner may
// remove it.
bool OutputTarget::IsPlanted() const noexcept { return false; }

FileHandle OutputTarget::OpenForUpdate() const {
  const Location& where = *location_;
  // Sharing deletion lets the new file of a replacement take the name while this handle holds
  // the old one. Holding DELETE access, where the caller has it, keeps any other program from
  // opening the file during the run without sharing deletion, which would block that exchange
  // at the very end.
  FileHandle file =
      Open(where.path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.IsOpen())
    file = Open(where.path, GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (IdentityOf(file) != Identity()) return {};
  return file;
}

FileHandle OutputTarget::OpenForWriting() const {
  const Location& where = *location_;
  FileHandle file = Open(where.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (!file.IsOpen()) RaiseCannotCreate(UserPath(), SystemCause(static_cast<int>(GetLastError())));
  // A disk or volume opens as the system's disk type, any other device never does.
  if ((GetFileType(windows::Native(file)) == FILE_TYPE_DISK) != IsBlockDevice())
    RaiseCannotCreate(UserPath(), RuleCause(Rule::kNameChanged));
  return file;
}

bool OutputTarget::StillNames(const FileIdentity& identity) const noexcept {
  try {
    return IdentityOf(Open(location_->path, FILE_READ_ATTRIBUTES, kShareAll,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)) == identity;
  } catch (...) {
    return false;
  }
}

// The moves are made with MOVEFILE_WRITE_THROUGH and NTFS journals its directories: there is no
// directory to sync on its own.
void OutputTarget::SyncDirectory() const noexcept {}

// Windows keeps no replaced file on under another name, and no new output is mapped: nothing
// here needs the file system's kind.
FileSystemFacts OutputTarget::FileSystem() const noexcept { return {}; }

void OutputTarget::LocationDeleter::operator()(Location* location) const noexcept {
  std::default_delete<Location>()(location);
}

}  // namespace torvexa
