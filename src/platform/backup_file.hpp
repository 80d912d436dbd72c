// Files the program keeps beside its work: a backup, which holds an output's content while the
// output itself is written over, and a spool, which holds an input of unknown length until it
// has been read whole.
#pragma once

#include <optional>
#include <string>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"

namespace torvexa {

class BackupFile {
 public:
  // A new file, created exclusively with permissions 0600, beside `target` when its directory
  // admits one, else in the temporary directory ($TMPDIR when it is safe to use, else /tmp).
  // Nothing when neither admits one.
  static std::optional<BackupFile> CreateFor(const OutputTarget& target);

  BackupFile(BackupFile&& other) noexcept;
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
  BackupFile(FileHandle handle, std::string path, FileHandle directory) noexcept;

  FileHandle handle_;
  std::string path_;
  FileHandle directory_;
  bool kept_ = false;
};

// An unnamed file for the program's own use, beside `target` or in the temporary directory;
// it vanishes with its handle. An unopened handle when none can be made.
[[nodiscard]] FileHandle CreateSpoolFile(const OutputTarget& target);

}  // namespace torvexa
