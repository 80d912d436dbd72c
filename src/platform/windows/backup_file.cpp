#include "platform/backup_file.hpp"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/windows/deletion_mark.hpp"
#include "platform/windows/output_location.hpp"
#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

std::wstring TemporaryDirectory() {
  std::vector<wchar_t> path(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return {};
    if (length < path.size()) return {path.data(), length};
    path.resize(length + 1);
  }
}

// A new file with a fresh name in `directory` (which ends in a backslash); its path through `path`.
FileHandle CreateExclusively(const std::wstring& directory, const std::wstring& stem, OwnFileRole role,
                             bool beside, DWORD flags, std::wstring& path) {
  FileHandle file;
  const int error = WithFreshName([&] { return directory + windows::RandomName(stem, role, beside); },
                                  [&](std::wstring fresh) {
                                    path = std::move(fresh);
                                    file = FileHandle(reinterpret_cast<FileHandle::Native>(
                                        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                                    FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags, nullptr)));
                                    if (file.IsOpen()) return 0;
                                    const DWORD failure = GetLastError();
                                    return failure == ERROR_ALREADY_EXISTS
                                               ? static_cast<int>(ERROR_FILE_EXISTS)
                                               : static_cast<int>(failure);
                                  },
                                  ERROR_FILE_EXISTS);
  // The code of the failure stays for the caller's report.
  if (error != 0) SetLastError(static_cast<DWORD>(error));
  return file;
}

std::wstring WithBackslash(std::wstring directory) {
  if (!directory.empty() && directory.back() != L'\\') directory.push_back(L'\\');
  return directory;
}

// A new file with a fresh name beside the output when `besideFirst` and its directory admits
// one, else in the temporary directory; its path through `path`, and where it is through `beside`.
FileHandle CreateInOwnFilePlace(const OutputTarget::Location& where, OwnFileRole role, DWORD flags,
                                bool besideFirst, std::wstring& path, bool& beside) {
  beside = besideFirst;
  if (besideFirst) {
    FileHandle file = CreateExclusively(where.directory, where.name, role, true, flags, path);
    if (file.IsOpen()) return file;
  }
  beside = false;
  const std::wstring temporary = WithBackslash(TemporaryDirectory());
  if (temporary.size() <= 1) return {};
  return CreateExclusively(windows::SystemPath(windows::Utf8FromWide(temporary)), where.name, role, false,
                           flags, path);
}

}  // namespace

std::optional<BackupFile> BackupFile::CreateFor(const OutputTarget& target, Cause& whyNot) {
  return Create(target, true, whyNot);
}

std::optional<BackupFile> BackupFile::CreateAway(const OutputTarget& target, Cause& whyNot) {
  return Create(target, false, whyNot);
}

// The temporary folder is on a disk: the user's profile, which outlives a restart.
std::optional<BackupFile> BackupFile::Create(const OutputTarget& target, bool besideFirst, Cause& whyNot) {
  std::wstring path;
  bool beside = false;
  FileHandle file = CreateInOwnFilePlace(target.Where(), OwnFileRole::kBackup, FILE_ATTRIBUTE_NORMAL,
                                         besideFirst, path, beside);
  if (!file.IsOpen()) {
    whyNot = SystemCause(static_cast<int>(GetLastError()));
    return std::nullopt;
  }
  // Until it is complete (Sync), a kill or a crash takes it along.
  windows::MarkForDeletion(file);
  // The path of a backup kept for the user is shown to the user.
  return BackupFile(std::move(file), windows::ShownPath(path), FileHandle(), beside);
}

BackupFile::~BackupFile() {
  if (kept_ || !handle_.IsOpen()) return;
  // The file shares deletion: it goes when the handle closes, right after.
  DeleteFileW(windows::SystemPath(path_).c_str());
}

int BackupFile::Sync() const noexcept {
  // From here on it is what stands for the output's content, and must outlive the process.
  if (!windows::ClearDeletionMark(handle_)) return static_cast<int>(GetLastError());
  return FlushFileBuffers(windows::Native(handle_)) != 0 ? 0 : static_cast<int>(GetLastError());
}

// Named when made: the system offers no unnamed file that could be named later.
int BackupFile::Name() { return 0; }

FileHandle CreateSpoolFile(const OutputTarget& target) {
  // Deleted by the system when its handle closes, however the process ends.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  std::wstring path;
  bool beside = false;
  return CreateInOwnFilePlace(target.Where(), OwnFileRole::kSpool, kFlags, true, path, beside);
}

}  // namespace torvexa
