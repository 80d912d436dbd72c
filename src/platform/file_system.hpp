// Questions about the file system that the program asks by name.
#pragma once

#include <optional>
#include <string>

#include "platform/file_identity.hpp"

namespace torvexa {

// True exactly when an entry that is not a directory exists at `path`, following symbolic
// links; a dangling link and an empty path give false.
[[nodiscard]] bool FileExists(const std::string& path) noexcept;

// The file `path` leads to now, following symbolic links; nothing when it leads nowhere.
[[nodiscard]] std::optional<FileIdentity> IdentityAt(const std::string& path) noexcept;

}  // namespace torvexa
