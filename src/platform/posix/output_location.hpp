// Where a POSIX output name lives: its directory, held open, and the name in it. Shared by the
// units that create, publish and back up files beside the output.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"
#include "platform/own_file_names.hpp"

namespace torvexa {

struct OutputTarget::Location {
  FileHandle directory;  // readable where possible, so that it can be synced
  struct stat directoryStatus {};
  std::string name;       // the last component, within `directory`
  struct stat status {};  // of the existing file
  int inheritedDescriptor = -1;
};

namespace posix {

// The text of a directory's path for a message, found through its handle.
[[nodiscard]] std::string PathOfDirectory(const FileHandle& directory, const std::string& fallback);

// A fresh name for a file of the program's for the output named `stem` (see OwnFileName).
[[nodiscard]] std::string RandomName(const std::string& stem, OwnFileRole role, bool beside);

}  // namespace posix
}  // namespace torvexa
