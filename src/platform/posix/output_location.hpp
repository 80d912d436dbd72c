// Where a POSIX output name lives: its directory, held open, and the name in it. Shared by the
// units that create, publish and back up files beside the output.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"

namespace torvexa {

struct OutputTarget::Location {
  std::string userPath;
  TargetKind kind = TargetKind::kNew;
  FileHandle directory;  // readable where possible, so that it can be synced
  struct stat directoryStatus {};
  std::string name;       // the last component, within `directory`
  struct stat status {};  // of the existing file
  FileIdentity identity;  // of the existing file
  int inheritedDescriptor = -1;
};

namespace posix {

// The text of a directory's path for a message, found through its handle.
[[nodiscard]] std::string PathOfDirectory(const FileHandle& directory, const std::string& fallback);

// A name for a new file of the program's: `prefix`, the output's name `stem` (cut short enough
// for any file system's name limit), ".torvexa-", `role`, then random letters.
[[nodiscard]] std::string RandomName(const std::string& prefix, const std::string& stem,
                                     const std::string& role = "");

}  // namespace posix
}  // namespace torvexa
