// On Windows the new content goes into a hidden file beside the output, created exclusively and
// shared for deletion only, so that the console control handler can remove it. Until just before
// it is published it is marked for deletion, so that the system removes it when the process is
// killed or crashes; where the file system refuses the mark, a kill leaves it. It is published
// with MoveFileExW when the output is new, and over an existing file with ReplaceFileW, which
// gives it the old file's attributes and access control list; the old file is set aside under a
// hidden name meanwhile, checked to be the file examined, and then deleted. ReplaceFileW makes
// that file itself, so it carries no deletion mark: a kill between the exchange and its removal
// leaves it, with the old content whole.
#include "platform/temporary_file.hpp"

#include <aclapi.h>
#include <windows.h>

#include <utility>

#include "platform/termination.hpp"
#include "platform/windows/console_events.hpp"
#include "platform/windows/deletion_mark.hpp"
#include "platform/windows/output_location.hpp"
#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing from MinGW's headers

constexpr DWORD kOpenToThisProcess = FILE_SHARE_DELETE;
constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_OWNER | DELETE;

bool IsRoomRefusal(DWORD error) noexcept {
  return error == ERROR_ACCESS_DENIED || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == kDiskQuotaExceeded || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_WRITE_PROTECT ||
         error == ERROR_INVALID_NAME;
}

// A move the file system or the name will not allow, as opposed to one that a file held open
// elsewhere blocks for now.
bool IsReplaceRefusal(DWORD error) noexcept {
  return error == ERROR_ACCESS_DENIED || error == ERROR_NOT_SAME_DEVICE || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

FileHandle CreateHidden(const std::wstring& path) {
  return FileHandle(reinterpret_cast<FileHandle::Native>(
      CreateFileW(path.c_str(), kAccess, kOpenToThisProcess, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr)));
}

FileHandle OpenHidden(const std::wstring& path) {
  FileHandle file(reinterpret_cast<FileHandle::Native>(
      CreateFileW(path.c_str(), kAccess, kOpenToThisProcess, nullptr, OPEN_EXISTING, 0, nullptr)));
  if (file.IsOpen()) windows::MarkForDeletion(file);
  return file;
}

bool SetAttributes(const FileHandle& file, DWORD attributes) noexcept {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(windows::Native(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

std::optional<FileIdentity> IdentityAtName(const std::wstring& path) {
  return IdentityOf(FileHandle(reinterpret_cast<FileHandle::Native>(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))));
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::CreateFor(const OutputTarget& target,
                                                      const FileHandle& /*source*/, Refusal& why) {
  const OutputTarget::Location& where = target.Where();
  why = Refusal::kNone;
  windows::WatchConsoleEvents();
  std::optional<TemporaryFile> made;
  bool removalUnarmed = false;
  const int error = WithFreshName(
      [&] { return where.directory + windows::RandomName(where.name, OwnFileRole::kTemporary, true); },
      [&](std::wstring path) {
        const TerminationHeld held;
        FileHandle created = CreateHidden(path);
        if (!created.IsOpen()) {
          const DWORD failure = GetLastError();
          return failure == ERROR_ALREADY_EXISTS ? static_cast<int>(ERROR_FILE_EXISTS)
                                                 : static_cast<int>(failure);
        }
        windows::MarkForDeletion(created);
        if (!windows::ArmRemoval(path)) {
          static_cast<void>(created.Close());
          DeleteFileW(path.c_str());
          removalUnarmed = true;
          return 0;
        }
        made.emplace(TemporaryFile(std::move(created), windows::Utf8FromWide(path)));
        return 0;
      },
      ERROR_FILE_EXISTS);
  if (made) return made;
  const bool noRoom = removalUnarmed || (error != static_cast<int>(ERROR_FILE_EXISTS) &&
                                         IsRoomRefusal(static_cast<DWORD>(error)));
  why = noRoom ? Refusal::kNoRoomBeside : Refusal::kFailed;
  // Kept for the caller's report.
  if (error != 0) SetLastError(static_cast<DWORD>(error));
  return std::nullopt;
}

TemporaryFile::~TemporaryFile() {
  if (!hiddenName_) return;
  const TerminationHeld held;
  windows::DisarmRemoval();
  static_cast<void>(handle_.Close());
  DeleteFileW(windows::WideFromUtf8(*hiddenName_).c_str());
}

void TemporaryFile::TakeAttributesOf(const OutputTarget& target) noexcept {
  // ReplaceFileW carries the attributes and the access control list itself; these attributes
  // serve where it cannot be used.
  constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const OutputTarget::Location& where = target.Where();
  static_cast<void>(SetAttributes(handle_, where.information.dwFileAttributes & kCarried));
  // The owner, which the caller may set when NewFileOwnership() said so.
  const FileHandle old(reinterpret_cast<FileHandle::Native>(
      CreateFileW(where.path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (IdentityOf(old) != target.Identity() ||
      GetSecurityInfo(windows::Native(old), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  if (owner != nullptr) {
    SetSecurityInfo(windows::Native(handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                    nullptr, nullptr);
  }
  LocalFree(descriptor);
}

void TemporaryFile::TakeNewFileMode() noexcept {
  static_cast<void>(SetAttributes(handle_, FILE_ATTRIBUTE_ARCHIVE));
}

int TemporaryFile::Finish(Durability /*durability*/) noexcept {
  // Windows reports a failed write at the write or the flush, not at CloseHandle, and the
  // publication below needs the file open: the handle stays.
  return FlushFileBuffers(windows::Native(handle_)) != 0 ? 0 : static_cast<int>(GetLastError());
}

void TemporaryFile::ForgetHiddenName() noexcept {
  windows::DisarmRemoval();
  hiddenName_.reset();
}

Refusal TemporaryFile::PublishAsNew(const OutputTarget& target,
                                    const FileSystemFacts& /*fileSystem*/) noexcept {
  const OutputTarget::Location& where = target.Where();
  const TerminationHeld held;
  if (!hiddenName_) return Refusal::kFailed;
  try {
    const std::wstring hidden = windows::WideFromUtf8(*hiddenName_);
    if (!windows::ClearDeletionMark(handle_)) return Refusal::kFailed;
    if (MoveFileExW(hidden.c_str(), where.path.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
      const DWORD error = GetLastError();
      windows::MarkForDeletion(handle_);
      return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Refusal::kNameChanged
                                                                         : Refusal::kFailed;
    }
  } catch (...) {
    return Refusal::kFailed;
  }
  ForgetHiddenName();
  return Refusal::kNone;
}

Refusal TemporaryFile::PublishOver(const OutputTarget& target, const FileIdentity& expected,
                                   const FileSystemFacts& /*fileSystem*/) noexcept {
  const OutputTarget::Location& where = target.Where();
  const TerminationHeld held;
  if (!hiddenName_) return Refusal::kFailed;
  try {
    const std::wstring hidden = windows::WideFromUtf8(*hiddenName_);
    std::wstring setAside;
    constexpr int kTaken = 1;
    static_cast<void>(WithFreshName(
        [&] { return where.directory + windows::RandomName(where.name, OwnFileRole::kTemporary, true); },
        [&](std::wstring name) {
          if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) return kTaken;
          setAside = std::move(name);
          return 0;
        },
        kTaken));
    if (setAside.empty()) return Refusal::kFailed;
    if (!target.StillNames(expected)) return Refusal::kNameChanged;

    // ReplaceFileW opens the new file itself, which this handle does not share; from here to
    // the exchange a kill leaves the hidden file.
    if (!windows::ClearDeletionMark(handle_)) return Refusal::kFailed;
    static_cast<void>(handle_.Close());
    const auto reopen = [&]() noexcept {
      handle_ = OpenHidden(hidden);
      return handle_.IsOpen();
    };
    if (ReplaceFileW(where.path.c_str(), hidden.c_str(), setAside.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr) != 0) {
      if (IdentityAtName(setAside) != expected) {
        // Another file was swapped in after the look: it gets its name back, untouched.
        MoveFileExW(where.path.c_str(), hidden.c_str(), MOVEFILE_WRITE_THROUGH);
        MoveFileExW(setAside.c_str(), where.path.c_str(), MOVEFILE_WRITE_THROUGH);
        return reopen() ? Refusal::kNameChanged : Refusal::kFailed;
      }
      // Gone once the last handle on the old file, this run's own, is closed.
      DeleteFileW(setAside.c_str());
      ForgetHiddenName();
      return Refusal::kNone;
    }
    const DWORD replaceError = GetLastError();
    if (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      // The old file was set aside but the new one not moved in: the old one goes back.
      MoveFileExW(setAside.c_str(), where.path.c_str(), MOVEFILE_WRITE_THROUGH);
      static_cast<void>(reopen());
      return Refusal::kFailed;
    }
    if (!reopen()) return Refusal::kFailed;
    if (replaceError == ERROR_SHARING_VIOLATION || replaceError == ERROR_LOCK_VIOLATION)
      return Refusal::kFailed;

    // Where ReplaceFileW cannot serve (some network shares and file systems), a plain move.
    if (!target.StillNames(expected)) return Refusal::kNameChanged;
    if (!windows::ClearDeletionMark(handle_)) return Refusal::kFailed;
    if (MoveFileExW(hidden.c_str(), where.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        0) {
      const DWORD error = GetLastError();
      windows::MarkForDeletion(handle_);
      return IsReplaceRefusal(error) ? Refusal::kCannotReplace : Refusal::kFailed;
    }
  } catch (...) {
    return Refusal::kFailed;
  }
  ForgetHiddenName();
  return Refusal::kNone;
}

}  // namespace torvexa
