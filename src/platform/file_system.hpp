// Questions about the file system that the program asks by name.
#pragma once

#include <optional>
#include <string>

#include "errors/cause.hpp"
#include "platform/file_handle.hpp"

namespace torvexa {

// Whether `path` names something there to read, judged as the input is resolved when it is
// opened, so that a path that can be opened is never taken for a missing one. False for an
// empty path and for a path that leads to nothing (a dangling link included), to a directory,
// into a loop or a chain of too many links, through a name too long or a directory that may
// not be searched, or to a file whose size the program cannot represent. True for anything
// else there, and for a path refused by the program's rules or failed by the system for
// another cause, whose opening then reports it. `whyNot` tells why when it is false.
// `identity` is what IdentityAt(path) would answer, found by the same walk.
struct InputLook {
  bool exists = false;
  Cause whyNot;
  std::optional<FileIdentity> identity;
};
[[nodiscard]] InputLook LookAtInput(const std::string& path) noexcept;

// The file `path` leads to now, resolved as an input is; nothing when it leads nowhere.
[[nodiscard]] std::optional<FileIdentity> IdentityAt(const std::string& path) noexcept;

}  // namespace torvexa
