// Writing an output over its own content, so that it keeps its inode, owner, group, access
// control list and attributes, for outputs a new file could not stand in for. Before the first
// byte changes, a complete copy of the old content is on the disk under a name; requests to end
// the process are held from then on, and one that arrives is honoured only once the output is
// wholly old or wholly new again. A failed write puts the old content back. Once the new content
// is on the disk, the backup is removed and its removal made durable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/backup_file.hpp"
#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"
#include "platform/termination.hpp"
#include "reversal/buffer.hpp"
#include "reversal/output_mode.hpp"
#include "reversal/space_reservation.hpp"

namespace torvexa {

class Overwrite {
 public:
  // `file` is the target's existing file, open for reading and writing; `way` says how the new
  // content gets over the old (see OverwriteWay), the output policy's choice. `newLength` is the
  // new content's length where known now, as kBackUpFirst needs it. Raises EFCreateError when
  // no backup can be made, EWriteError when the output cannot take the new length; either way
  // nothing has changed.
  Overwrite(const OutputTarget& target, FileHandle file, OverwriteWay way,
            std::optional<std::uint64_t> newLength);

  Overwrite(const Overwrite&) = delete;
  Overwrite& operator=(const Overwrite&) = delete;
  Overwrite(Overwrite&&) = delete;
  Overwrite& operator=(Overwrite&&) = delete;
  ~Overwrite() = default;

  // The next piece of new content. Raises EWriteError after putting the old content back, with
  // the backup's place named when that failed too.
  void Write(std::span<const std::uint8_t> bytes);

  // Writes what was collected, cuts the output to the new length and syncs it, then removes the
  // backup. Raises as Write() does.
  void Finish();

  // Writes `source`'s first `length` bytes, new content that a temporary file already holds and
  // that `newLength` announced. Raises as Write() does.
  void CopyFrom(const FileHandle& source, std::uint64_t length);

 private:
  enum class Phase { kCollecting, kWriting };

  void CreateBackup();
  // Raises EFCreateError when no backup of the old content can be made; nothing has changed then.
  void BackUpOldContent();
  // Nothing once the backup holds the old content, synced; else the code of the failure.
  std::optional<int> CopyOldContentToBackup();
  // A backup beside the output that found no room there (`error`) goes to the temporary
  // directory, with its first `kept` bytes; false, with the backup where it was, when `error`
  // is another failure, the backup stands there already or no room is found there either.
  bool MoveBackupAway(int error, std::uint64_t kept);
  // Raises EWriteError, before anything is reserved or changed, when `length` exceeds the
  // file-size limit.
  void CheckFileSizeLimit(std::uint64_t length);
  // Raises EWriteError when the file system has no room for `length` bytes.
  void ReserveFor(std::uint64_t length);
  void CollectNewContent(std::span<const std::uint8_t> bytes);
  void WriteOverOutput(std::span<const std::uint8_t> bytes);
  void CopyToOutput(const FileHandle& source, std::uint64_t length);
  // The backup gets its name only now, before the first change, so that a kill before leaves
  // nothing behind. Raises EFCreateError when it cannot; nothing has changed then.
  void NameBackup();
  [[nodiscard]] bool PutOldContentBack() noexcept;
  [[noreturn]] void FailWrite(int error);
  // Leaves the backup for the user, named, when the old content could not be put back.
  void KeepBackup() noexcept;
  [[noreturn]] void EndNow(int request) noexcept;

  const OutputTarget& target_;
  FileHandle file_;
  SpaceReservation reservation_;  // given back past the end unless the new content took it
  TerminationHeld held_;
  std::optional<BackupFile> backup_;
  FileHandle spool_;  // new content of unknown length, collected before the output is touched
  bool backupHoldsNewContent_ = false;
  bool backupNamed_ = false;
  Phase phase_ = Phase::kWriting;
  std::uint64_t oldLength_ = 0;
  std::uint64_t newLength_ = 0;
  std::uint64_t collected_ = 0;
  std::uint64_t written_ = 0;  // bytes of the output already new
  std::optional<int> deferredRequest_;
  ByteBuffer copyBuffer_;
};

}  // namespace torvexa
