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
  // A new file for the program alone (permissions 0600), beside `target` when its directory
  // admits one, else in the temporary directory ($TMPDIR when it is safe to use, else /tmp).
  // Where the file system allows, it has no name until Name(), so that until then it vanishes
  // with the process however that ends. Nothing when neither place admits one.
  static std::optional<BackupFile> CreateFor(const OutputTarget& target);

  BackupFile(BackupFile&& other) noexcept
      : handle_(std::move(other.handle_)),
        path_(std::move(other.path_)),
        directory_(std::move(other.directory_)),
        unnamed_(std::move(other.unnamed_)),
        kept_(std::exchange(other.kept_, true)) {}
  BackupFile& operator=(BackupFile&&) = delete;
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;
  // Removes the file unless Keep() was called, and makes the removal durable.
  ~BackupFile();

  [[nodiscard]] const FileHandle& Handle() const noexcept { return handle_; }
  // The path the user is shown; empty until the file has its name.
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

  // Makes the content durable; returns 0 or the system error number.
  [[nodiscard]] int Sync() const noexcept;
  // Gives the file its name and makes the name durable: after Sync(), just before the output
  // changes, since from then on a crash leaves the backup for the user. Returns 0 or the system
  // error number.
  [[nodiscard]] int Name();
  // Leaves the file on the disk for the user.
  void Keep() noexcept { kept_ = true; }

 private:
  // What the name is made of, while the file has none.
  struct Unnamed {
    bool beside = true;  // in the output's directory, else in the temporary directory
    std::string stem;
    std::string shownDirectory;
  };

  // cppcheck-suppress passedByValue ; taken by value to be moved in
  BackupFile(FileHandle handle, std::string path, FileHandle directory) noexcept
      : handle_(std::move(handle)), path_(std::move(path)), directory_(std::move(directory)) {}

  FileHandle handle_;
  std::string path_;
  FileHandle directory_;
  std::optional<Unnamed> unnamed_;
  bool kept_ = false;
};

// An unnamed file for the program's own use, beside `target` or in the temporary directory;
// it vanishes with its handle. An unopened handle when none can be made.
[[nodiscard]] FileHandle CreateSpoolFile(const OutputTarget& target);

}  // namespace torvexa
