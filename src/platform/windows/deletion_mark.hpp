// A file marked for deletion is removed by the system when its last handle closes, however the
// process ends: a hard kill, a crash or a closed console included. Files that hold unfinished
// work carry the mark, which is cleared only just before such a file is to stay.
#pragma once

#include "platform/file_handle.hpp"

namespace torvexa::windows {

// Marks `file`, which must be open with DELETE access; false where the file system refuses
// (some network shares), and then the file stays as it would without the mark.
bool MarkForDeletion(const FileHandle& file) noexcept;

// Clears the mark, so that the file outlives its handle; true too for a file that never took
// it, false when the file is still marked.
[[nodiscard]] bool ClearDeletionMark(const FileHandle& file) noexcept;

}  // namespace torvexa::windows
