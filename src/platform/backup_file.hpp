// Files the program keeps beside its work: a backup, which holds an output's content while the
// output itself is written over, and a spool, which holds an input of unknown length until it
// has been read whole.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "errors/cause.hpp"
#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"

namespace torvexa {

class BackupFile {
 public:
  // A new file for the program alone (permissions 0600), beside `target` when its directory
  // admits one, else in a temporary directory that keeps it across a power cut: $TMPDIR when it
  // is safe to use and not in memory, else /var/tmp when that is (on Windows the temporary
  // folder). Where the file system allows, it has no name until Name(), so that until then it
  // vanishes with the process however that ends. Nothing, with `whyNot` set, when no place
  // admits one.
  static std::optional<BackupFile> CreateFor(const OutputTarget& target, Cause& whyNot);
  // The same in the temporary directory alone, for a backup that found no room beside `target`.
  static std::optional<BackupFile> CreateAway(const OutputTarget& target, Cause& whyNot);

  BackupFile(BackupFile&& other) noexcept
      : handle_(std::move(other.handle_)),
        path_(std::move(other.path_)),
        directory_(std::move(other.directory_)),
        unnamed_(std::move(other.unnamed_)),
        beside_(other.beside_),
        kept_(std::exchange(other.kept_, true)) {}
  BackupFile& operator=(BackupFile&&) = delete;
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;
  // Removes the file unless Keep() was called, and makes the removal durable.
  ~BackupFile();

  [[nodiscard]] const FileHandle& Handle() const noexcept { return handle_; }
  // The path the user is shown; empty until the file has its name.
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }
  // Whether it stands in the output's directory, not in the temporary directory.
  [[nodiscard]] bool Beside() const noexcept { return beside_; }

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
    std::string stem;
    std::string shownDirectory;
  };

  // Beside the output first when `besideFirst`, else in the temporary directory alone.
  static std::optional<BackupFile> Create(const OutputTarget& target, bool besideFirst, Cause& whyNot);

  // cppcheck-suppress passedByValue ; taken by value to be moved in
  BackupFile(FileHandle handle, std::string path, FileHandle directory, bool beside) noexcept
      : handle_(std::move(handle)),
        path_(std::move(path)),
        directory_(std::move(directory)),
        beside_(beside) {}

  FileHandle handle_;
  std::string path_;
  FileHandle directory_;
  std::optional<Unnamed> unnamed_;
  bool beside_ = true;
  bool kept_ = false;
};

// An unnamed file for the program's own use, beside `target` or in the temporary directory;
// it vanishes with its handle. An unopened handle when none can be made.
[[nodiscard]] FileHandle CreateSpoolFile(const OutputTarget& target);

}  // namespace torvexa
