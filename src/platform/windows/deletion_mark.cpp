#include "platform/windows/deletion_mark.hpp"

#include <windows.h>

#include "platform/windows/output_location.hpp"

namespace torvexa::windows {

namespace {

// The extended disposition of Windows 10 1607 and later, which MinGW's headers offer only to
// programs built for no older system.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
constexpr DWORD kDoNotDelete = 0x0;     // FILE_DISPOSITION_FLAG_DO_NOT_DELETE
constexpr DWORD kDelete = 0x1;          // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kPosixSemantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS

struct ExtendedDisposition {
  DWORD flags;
};

bool SetExtended(const FileHandle& file, DWORD flags) noexcept {
  ExtendedDisposition disposition{flags};
  return SetFileInformationByHandle(Native(file), kDispositionInfoEx, &disposition, sizeof disposition) != 0;
}

bool SetPlain(const FileHandle& file, bool remove) noexcept {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Native(file), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool MarkForDeletion(const FileHandle& file) noexcept {
  // POSIX semantics take the name away as this handle closes even while another process (a
  // virus scanner, say) has the file open; older systems know only the plain mark.
  return SetExtended(file, kDelete | kPosixSemantics) || SetPlain(file, true);
}

bool ClearDeletionMark(const FileHandle& file) noexcept {
  if (SetExtended(file, kDoNotDelete) || SetPlain(file, false)) return true;
  // A file system that refuses dispositions altogether never took the mark either.
  FILE_STANDARD_INFO standard{};
  return GetFileInformationByHandleEx(Native(file), FileStandardInfo, &standard, sizeof standard) != 0 &&
         standard.DeletePending == FALSE;
}

}  // namespace torvexa::windows
