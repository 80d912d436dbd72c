#include "platform/file_system.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace torvexa {

namespace {

// Opened for its attributes only, which every other holder allows; links are followed.
FileHandle OpenForAttributes(const std::string& path) {
  const std::wstring wide = windows::SystemPath(path);
  return FileHandle(reinterpret_cast<FileHandle::Native>(
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
}

bool FileExists(const std::string& path, Cause& whyNot) noexcept {
  try {
    if (path.empty()) {
      whyNot = SystemCause(ERROR_FILE_NOT_FOUND);
      return false;
    }
    const FileHandle file = OpenForAttributes(path);
    if (!file.IsOpen()) {
      whyNot = SystemCause(static_cast<int>(GetLastError()));
      return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // A device such as NUL has no file information, and is no directory.
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.Get()), &information) == 0) return true;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    whyNot = RuleCause(Rule::kIsDirectory);
    return false;
  } catch (...) {
    whyNot = RuleCause(Rule::kOutOfMemory);
    return false;
  }
}

}  // namespace

InputLook LookAtInput(const std::string& path) noexcept {
  InputLook look;
  look.exists = FileExists(path, look.whyNot);
  look.identity = IdentityAt(path);
  return look;
}

std::optional<FileIdentity> IdentityAt(const std::string& path) noexcept {
  try {
    return IdentityOf(OpenForAttributes(path));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace torvexa
