// Questions about the file system that the driver asks before any file is opened.
#pragma once

#include <string>

namespace torvexa {

// True exactly when an entry that is not a directory exists at `path`, following symbolic
// links; a dangling link and an empty path give false.
[[nodiscard]] bool FileExists(const std::string& path) noexcept;

}  // namespace torvexa
