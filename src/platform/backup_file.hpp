// Files the program keeps beside its work: a backup, which holds an output's content while the
// output itself is written over, and a spool, which holds an input of unknown length until it
// has been read whole.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"

namespace torvexa {

class BackupFile {
 public:
  // A new file, created exclusively with permissions 0600, beside `target` when its directory
  // admits one, else in the temporary directory ($TMPDIR when it is safe to use, else /tmp).
  // Nothing when neither admits one.
  static std::optional<BackupFile> CreateFor(const OutputTarget& target);

  BackupFile(BackupFile&& other) noexcept
      : handle_(std::move(other.handle_)),
        path_(std::move(other.path_)),
        directory_(std::move(other.directory_)),
        kept_(std::exchange(other.kept_, true)) {}
  BackupFile& operator=(BackupFile&&) = delete;
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;
  // Removes the file unless Keep() was called.
  ~BackupFile();

  [[nodiscard]] const FileHandle& Handle() const noexcept { return handle_; }
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

  // Makes the file and its name durable; returns 0 or the system error number.
  [[nodiscard]] int Sync() const noexcept;
  // Leaves the file on the disk for the user.
  void Keep() noexcept { kept_ = true; }

 private:
  // cppcheck-suppress passedByValue ; taken by value to be moved in
  BackupFile(FileHandle handle, std::string path, FileHandle directory) noexcept
      : handle_(std::move(handle)), path_(std::move(path)), directory_(std::move(directory)) {}

  FileHandle handle_;
  std::string path_;
  FileHandle directory_;
  bool kept_ = false;
};

// An unnamed file for the program's own use, beside `target` or in the temporary directory;
// it vanishes with its handle. An unopened handle when none can be made.
[[nodiscard]] FileHandle CreateSpoolFile(const OutputTarget& target);

}  // namespace torvexa
