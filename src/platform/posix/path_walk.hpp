// The one walk of a path that input and output share: the path is resolved a component at a
// time relative to handles held on the directories on the way, and the program's rules for
// shared places, for links and for descriptor names are applied at every step, the links met on
// the way and the links inside them included, whatever the system's own protections say.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "errors/cause.hpp"
#include "platform/file_handle.hpp"

namespace torvexa::posix {

enum class WalkPurpose { kInput, kOutput };

// Where a path ends.
struct PathEnd {
  FileHandle directory;  // a path-only handle on the directory holding `name`
  struct stat directoryStatus {};
  std::string name;  // the last component within `directory`: never "." or ".."
  bool exists = false;
  struct stat status {};  // of the existing entry, which is no symbolic link
  // The entry stands for this descriptor the process was started with.
  std::optional<int> descriptor;
  // An input that only the system may follow to (a descriptor of another process under /proc):
  // a path-only handle on the file itself.
  FileHandle followed;
};

// Resolves `path` for `purpose`. Nothing, with `why` set, when the program's rules refuse it (the
// rule) or a step fails (the step's system error):
//  - in a shared place (see IsSharedPlace), a link that belongs to neither the caller nor the
//    directory's owner is not followed, and an entry linked in from elsewhere (see
//    IsLinkedInEntry) is not used;
//  - after a link that belongs to a user other than root and the caller, the walk goes only
//    where that user could go and ends only at what is theirs, or at a normal caller's own
//    file that is read, never written (see MayEnterPastLink);
//  - in one of this process's descriptor directories the name must be a descriptor the process
//    was started with, and it ends the path;
//  - any other link under /proc is never read as text: the system follows it, to a directory
//    on the way or, for an input, to the file it reads;
//  - a loop, or a chain of more than 40 links, a path that ends in a directory (a trailing
//    slash, `.` or `..`) and a middle component that is no directory.
[[nodiscard]] std::optional<PathEnd> WalkPath(const std::string& path, WalkPurpose purpose, Cause& why);

}  // namespace torvexa::posix
