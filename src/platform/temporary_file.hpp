// The new content of an output that replaces it in one step. The file is made in the output's
// own directory, open to this process alone, and has no name (or a hidden one where the file
// system cannot make unnamed files) until it is published; unpublished, it vanishes when the
// object goes, when the user interrupts (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, a closed
// console) and, where it has no name, when the process is killed.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/carried_attributes.hpp"
#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"

namespace torvexa {

// How far the new content is made durable before it is published.
enum class Durability {
  kContent,               // the bytes and the length: enough for a new name to stand for them
  kContentAndAttributes,  // and the owner, permissions and attributes it took from the old file
};

// Why no temporary file was made or published.
enum class Refusal {
  kNone,
  kNoRoomBeside,    // the directory is closed, full, or the name too long: the output may still be
                    // written over in place
  kCannotReplace,   // the name cannot be renamed over (a bind mount, another's file in a sticky
                    // directory, another file system): the output may still be written over
  kNameChanged,     // the output's name no longer leads to the file examined
  kOutcomeUnknown,  // a rename answered an error, and whether it was done cannot be told: the
                    // output's name may already hold the new content
  kNotRenamed,      // a rename was answered as done, and the file is still under its own name
  kFailed,          // anything else
};

class TemporaryFile {
 public:
  // A new, empty file beside `target` for the content of `source`, the input, which a new output
  // lets nobody do more with than `source` let them (see TakeNewFileMode). Nothing, with `why`
  // set, when none can be made.
  static std::optional<TemporaryFile> CreateFor(const OutputTarget& target, const FileHandle& source,
                                                Refusal& why);

  TemporaryFile(TemporaryFile&& other) noexcept
      : handle_(std::move(other.handle_)),
        reader_(std::move(other.reader_)),
        hiddenName_(std::exchange(other.hiddenName_, std::nullopt)),
        newFileMode_(other.newFileMode_) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Open for writing until Finish(), for reading after it.
  [[nodiscard]] const FileHandle& Handle() const noexcept { return handle_; }
  // True while the file has no name at all, so that no other process can find it.
  [[nodiscard]] bool IsUnnamed() const noexcept { return !hiddenName_; }

  // Gives the file the group, permissions and owner of the existing `target`, as far as the
  // caller may, and its user attributes and access control list. Set-user-ID and set-group-ID
  // bits and file capabilities are never carried onto new content.
  void TakeAttributesOf(const OutputTarget& target) noexcept;
  // The permissions of a new output: on POSIX systems its source's read and write bits (see
  // NewFileModeFrom) less the process's umask, or limited by the directory's default access
  // control list in its place; on Windows, what the directory's inheritable access control list
  // gives any new file.
  void TakeNewFileMode() noexcept;

  // Syncs the content as far as `durability` asks and closes every handle it was written
  // through, checking each close: some file systems (NFS, FUSE) report a write that failed for
  // want of space or quota only there. Returns 0 or the system's error number; after a failure
  // the file must not be published. Must come before a publication.
  [[nodiscard]] int Finish(Durability durability) noexcept;

  // Puts the file at the name of a kNew target. The name must still be free. `fileSystem` is
  // the target's FileSystem(), which says which renames can be trusted.
  [[nodiscard]] Refusal PublishAsNew(const OutputTarget& target, const FileSystemFacts& fileSystem) noexcept;
  // Puts the file in place of `target`'s existing file, which must still be `expected`. On any
  // refusal the output is as it was.
  [[nodiscard]] Refusal PublishOver(const OutputTarget& target, const FileIdentity& expected,
                                    const FileSystemFacts& fileSystem) noexcept;

 private:
  TemporaryFile(FileHandle handle, std::optional<std::string> hiddenName,
                FileHandle reader = FileHandle()) noexcept
      : handle_(std::move(handle)), reader_(std::move(reader)), hiddenName_(std::move(hiddenName)) {}

  // The hidden name has gone (published, or removed by this run): neither the cleanup on
  // interruption nor the destructor is to remove anything by it.
  void ForgetHiddenName() noexcept;

  // handle_ is open on the new content, except in a moved-from object and, on Windows, after a
  // publication whose reopening failed. hiddenName_ holds a name exactly while the file has one
  // that is not the output's (beside the output on Linux, a full path on Windows): the cleanup on
  // interruption knows it, and the destructor removes it. Without one the file is either unnamed,
  // reachable through handle_ alone and gone when it closes, or published, and nothing is removed.
  // reader_, where the system has one, is the same file opened for reading when it was made, so
  // that Finish() can close the writable handle and still keep the file (an unnamed one alive).
  FileHandle handle_;
  FileHandle reader_;
  std::optional<std::string> hiddenName_;
  NewFileMode newFileMode_;  // what the source allows, for TakeNewFileMode()
};

}  // namespace torvexa
