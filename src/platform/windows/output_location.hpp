// Where a Windows output name lives: the file's own path with every link resolved, and its
// directory held open. Shared by the units that create, publish and back up files beside it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"
#include "platform/own_file_names.hpp"

namespace torvexa {

struct OutputTarget::Location {
  std::wstring path;         // of the file itself (a link's target), absolute, as the wide calls take it
  std::wstring directory;    // the directory `path` lies in, with its trailing backslash
  std::wstring name;         // the last component of `path`
  FileHandle heldDirectory;  // keeps the directory from being renamed or removed meanwhile
  BY_HANDLE_FILE_INFORMATION information{};  // of the existing file
};

namespace windows {

// A fresh name for a file of the program's for the output named `stem` (see OwnFileName).
[[nodiscard]] std::wstring RandomName(const std::wstring& stem, OwnFileRole role, bool beside);

// A path as a message shows it: UTF-8, without the \\?\ prefix.
[[nodiscard]] std::string ShownPath(const std::wstring& path);

[[nodiscard]] inline HANDLE Native(const FileHandle& file) noexcept {
  return reinterpret_cast<HANDLE>(file.Get());
}

}  // namespace windows
}  // namespace torvexa
