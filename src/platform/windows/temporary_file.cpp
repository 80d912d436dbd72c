#include "platform/temporary_file.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace torvexa {

namespace {

// What the console control handler may need: the one temporary file alive at a time.
std::array<char, 32768> gPendingRemoval{};
std::atomic<bool> gRemovalArmed{false};

BOOL WINAPI RemoveTemporaryOnExit(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // The file was opened to share deletion: it goes once the exit closes its handle.
    if (gRemovalArmed.load()) DeleteFileA(gPendingRemoval.data());
  }
  return FALSE;  // then the default handler ends the process
}

std::string NameBeside(const std::string& target, unsigned attempt) {
  const std::size_t separator = target.find_last_of("\\/:");
  const std::string directory = separator == std::string::npos ? "" : target.substr(0, separator + 1);
  std::string name = separator == std::string::npos ? target : target.substr(separator + 1);
  constexpr std::size_t kLongestStem = 200;
  if (name.size() > kLongestStem) name.resize(kLongestStem);
  std::array<char, 32> suffix{};
  std::snprintf(suffix.data(), suffix.size(), ".torvexa-%08lx%04x", GetCurrentProcessId(), attempt);
  return directory + "." + name + suffix.data();
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::CreateBeside(const std::string& target) {
  static const bool handlerInstalled = SetConsoleCtrlHandler(RemoveTemporaryOnExit, TRUE) != 0;
  static_cast<void>(handlerInstalled);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string path = NameBeside(target, attempt);
    if (path.size() >= gPendingRemoval.size()) return std::nullopt;
    const HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    std::memcpy(gPendingRemoval.data(), path.c_str(), path.size() + 1);
    gRemovalArmed.store(true);
    return TemporaryFile(std::move(path), FileHandle(reinterpret_cast<FileHandle::Native>(created)));
  }
  return std::nullopt;
}

TemporaryFile::~TemporaryFile() {
  if (!present_) return;
  static_cast<void>(handle_.Close());
  gRemovalArmed.store(false);
  DeleteFileA(path_.c_str());
}

int TemporaryFile::MoveOver(const std::string& target) noexcept {
  if (MoveFileExA(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return static_cast<int>(GetLastError());
  }
  present_ = false;
  gRemovalArmed.store(false);
  return 0;
}

}  // namespace torvexa
