// A new file beside the one it will replace. It vanishes unless it is renamed into place: when
// the object goes, and when SIGINT, SIGTERM or SIGHUP end the process while it exists.
#pragma once

#include <optional>
#include <string>

#include "platform/file_handle.hpp"

namespace torvexa {

class TemporaryFile {
 public:
  // Creates a hidden file with mode 0600 in the directory of `target`, exclusively, under a name
  // derived from the target's. Returns nothing, with errno set, when no file can be made there.
  static std::optional<TemporaryFile> CreateBeside(const std::string& target);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  [[nodiscard]] FileHandle& Handle() noexcept { return handle_; }

  // Moves the file over `target` in one step. Returns 0, or the system error number of the
  // failed rename, in which case the temporary file is still to be removed.
  int RenameOver(const std::string& target) noexcept;

 private:
  TemporaryFile(std::string path, FileHandle handle) noexcept;

  std::string path_;
  FileHandle handle_;
  bool present_ = false;
};

}  // namespace torvexa
