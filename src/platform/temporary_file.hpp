// A new file beside the one it will replace, for the platform's output file. It vanishes unless
// it is moved into place: when the object goes, and when the user interrupts or the system ends
// the process while it exists (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, a closed console).
#pragma once

#include <optional>
#include <string>

#include "platform/file_handle.hpp"

namespace torvexa {

class TemporaryFile {
 public:
  // Creates a new file, open for writing by this process alone, in the directory of `target`,
  // under a hidden name derived from the target's. Returns nothing when no file can be made
  // there.
  static std::optional<TemporaryFile> CreateBeside(const std::string& target);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  [[nodiscard]] FileHandle& Handle() noexcept { return handle_; }

  // Moves the file over `target` in one step, replacing it. Returns 0, or the system error
  // number of the failed move, in which case the temporary file is still to be removed.
  int MoveOver(const std::string& target) noexcept;

 private:
  TemporaryFile(std::string path, FileHandle handle) noexcept;

  std::string path_;
  FileHandle handle_;
  bool present_ = false;
};

}  // namespace torvexa
