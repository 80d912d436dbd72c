/*
 * Gives an existing file new content while it keeps its inode, with the old content held in a
 * backup until the new is synced. The constructor prepares by the chosen way, then Write() or
 * CopyFrom() supplies the bytes, and Finish() must come last. While the phase is collecting, bytes
 * go to the backup or a spool, and Finish() later copies them over the output; otherwise each
 * block goes straight over it. Requests to end the run are looked for between blocks, and the
 * answer depends on how far the output has been changed.
 */
#include "reversal/overwrite.hpp"

#include <algorithm>
#include <string>

#include "errors/errors.hpp"
#include "platform/file_handle.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "platform/watched_steps.hpp"
#include "reversal/block_reversal.hpp"

namespace torvexa {

namespace {

// Also the interval at which the backup copy and the copy over the output look for a request to
// end.
constexpr std::size_t kCopyBlockSize = std::size_t{256} << 10;

// Hands `source`'s first `length` bytes to `take(block, offset)` a block at a time through
// `buffer`. Nothing once all were taken; otherwise the code of the first failure: a failed
// read's, 0 for a source that ended early, or the nonzero code `take` returned.
template <class Take>
std::optional<int> CopyRange(const FileHandle& source, std::uint64_t length, ByteBuffer& buffer, Take take) {
  for (std::uint64_t offset = 0; offset < length;) {
    // The last block is cut to what remains: with the 256 KiB buffer, 600 KiB goes as 256, 256 and
    // 88.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
    int error = 0;
    const std::optional<std::size_t> got = ReadAt(source, {buffer.data(), wanted}, offset, error);
    // A short read leaves `error` at 0, so callers must test whether the result holds a value, not
    // whether that value is nonzero.
    if (!got || *got != wanted) return error;
    if (const int failed = take(std::span<std::uint8_t>(buffer.data(), wanted), offset); failed != 0)
      return failed;
    offset += wanted;
  }
  return std::nullopt;
}

}  // namespace

Overwrite::Overwrite(const OutputTarget& target, FileHandle file, OverwriteWay way,
                     std::optional<std::uint64_t> newLength)
    : target_(target),
      file_(std::move(file)),
      reservation_(file_),
      backupHoldsNewContent_(way == OverwriteWay::kInPlace) {
  oldLength_ = target.Length();
  copyBuffer_ = AllocateBuffer(kCopyBlockSize);
  // Every refusal comes before the reservation, which a refused run would leave on another
  // user's file.
  switch (way) {
    case OverwriteWay::kInPlace:
      // Reversing twice gives the original, so the new content is the backup too: one copy of
      // the file's length is all the room needed.
      if (newLength) CheckFileSizeLimit(*newLength);
      CreateBackup();
      if (newLength) ReserveFor(*newLength);
      phase_ = Phase::kCollecting;
      return;
    case OverwriteWay::kBackUpFirst:
      // This way needs `newLength` to be set; it is dereferenced unchecked.
      CheckFileSizeLimit(*newLength);
      BackUpOldContent();
      ReserveFor(*newLength);
      newLength_ = *newLength;
      return;
    case OverwriteWay::kSpoolFirst:
      // The output is neither backed up nor reserved for until Finish() knows the length.
      spool_ = CreateSpoolFile(target_);
      if (!spool_.IsOpen()) RaiseCannotCreate(target_.UserPath(), SystemCause(LastSystemError()));
      phase_ = Phase::kCollecting;
      return;
  }
}

void Overwrite::Write(std::span<const std::uint8_t> bytes) {
  if (phase_ == Phase::kCollecting) {
    CollectNewContent(bytes);
  } else {
    WriteOverOutput(bytes);
  }
}

// Skips the collecting phase and writes over the output at once, so the backup must already be
// complete, as after kBackUpFirst.
void Overwrite::CopyFrom(const FileHandle& source, std::uint64_t length) { CopyToOutput(source, length); }

void Overwrite::Finish() {
  if (phase_ == Phase::kCollecting) {
    newLength_ = collected_;
    phase_ = Phase::kWriting;
    if (backupHoldsNewContent_) {
      // From the first block written over, the backup is the only whole copy, so it must be on the
      // disk before that.
      if (const int error = backup_->Sync(); error != 0) RaiseWriteError(SystemCause(error));
      // Repeated with the collected count, since the constructor may have been given no length.
      CheckFileSizeLimit(newLength_);
      ReserveFor(newLength_);
      CopyToOutput(backup_->Handle(), newLength_);
    } else {
      CheckFileSizeLimit(newLength_);
      BackUpOldContent();
      ReserveFor(newLength_);
      CopyToOutput(spool_, newLength_);
    }
  }
  // With empty new content no block was written, so the backup may still be unnamed here, and the
  // truncation is what destroys the old bytes.
  if (newLength_ != oldLength_) NameBackup();
  if (const int error = TruncateFile(file_, newLength_); error != 0) FailWrite(error);
  if (const int error = SyncFile(file_); error != 0) FailWrite(error);
  // Dropped only after the output is synced; until then a failure still needs it.
  backup_.reset();
  if (deferredRequest_) EndNow(*deferredRequest_);
}

void Overwrite::CheckFileSizeLimit(std::uint64_t length) {
  const std::optional<std::uint64_t> limit = FileSizeLimit();
  // A length equal to the limit passes.
  if (limit && length > *limit) RaiseWriteError(RuleCause(Rule::kTooLargeForLimit));
}

void Overwrite::ReserveFor(std::uint64_t length) {
  if (!reservation_.Reserve(length)) RaiseWriteError(RuleCause(Rule::kNoRoomForLength));
}

void Overwrite::CreateBackup() {
  Cause whyNot;
  std::optional<BackupFile> created = BackupFile::CreateFor(target_, whyNot);
  if (!created) RaiseCannotCreate(target_.UserPath(), std::move(whyNot));
  backup_.emplace(std::move(*created));
}

void Overwrite::BackUpOldContent() {
  CreateBackup();
  std::optional<int> failed = CopyOldContentToBackup();
  // Nothing is carried over (0 bytes), because the copy starts again from the beginning in the new
  // place.
  if (failed && MoveBackupAway(*failed, 0)) failed = CopyOldContentToBackup();
  if (failed) RaiseCannotCreate(target_.UserPath(), SystemCause(*failed));
}

std::optional<int> Overwrite::CopyOldContentToBackup() {
  const std::optional<int> failed = CopyRange(
      file_, oldLength_, copyBuffer_, [this](std::span<const std::uint8_t> block, std::uint64_t offset) {
        // The output is still untouched, so the run can end at once with nothing to put back.
        if (const std::optional<int> request = held_.Pending()) EndNow(*request);
        return WriteAllAt(backup_->Handle(), block, offset);
      });
  if (failed) return failed;
  if (const int error = backup_->Sync(); error != 0) return error;
  return std::nullopt;
}

// Replaces a backup beside the output that ran out of room with one elsewhere, carrying over its
// first `kept` bytes. On false the old backup stays in use. Both callers run before the backup is
// named, so backupNamed_ stays right for the new one.
bool Overwrite::MoveBackupAway(int error, std::uint64_t kept) {
  if (!IsWantOfSpace(error) || !backup_->Beside()) return false;
  Cause whyNot;
  std::optional<BackupFile> away = BackupFile::CreateAway(target_, whyNot);
  if (!away) return false;
  const std::optional<int> failed = CopyRange(backup_->Handle(), kept, copyBuffer_,
                                              [&](std::span<const std::uint8_t> block, std::uint64_t offset) {
                                                return WriteAllAt(away->Handle(), block, offset);
                                              });
  if (failed) return false;
  backup_.reset();
  backup_.emplace(std::move(*away));
  return true;
}

void Overwrite::CollectNewContent(std::span<const std::uint8_t> bytes) {
  if (const std::optional<int> request = held_.Pending()) EndNow(*request);
  int error = 0;
  if (backupHoldsNewContent_) {
    error = WriteAllAt(backup_->Handle(), bytes, collected_);
    // collected_ has not advanced yet, so the retry writes the same bytes at the same offset,
    // after the ones carried over.
    if (error != 0 && MoveBackupAway(error, collected_))
      error = WriteAllAt(backup_->Handle(), bytes, collected_);
  } else {
    error = WriteAllAt(spool_, bytes, collected_);
  }
  if (error != 0) RaiseWriteError(SystemCause(error));
  collected_ += bytes.size();
}

void Overwrite::WriteOverOutput(std::span<const std::uint8_t> bytes) {
  ReachStep(WatchedStep::kBeforeOverwriteBlock);
  if (!deferredRequest_) {
    if (const std::optional<int> request = held_.Pending()) {
      // Whichever is shorter: finishing the new content, or putting the old back.
      if (newLength_ - written_ <= written_) {
        deferredRequest_ = request;
      } else {
        // This reuses copyBuffer_, which `bytes` may point into, so the block must not be written
        // afterwards.
        if (!PutOldContentBack()) KeepBackup();
        EndNow(*request);
      }
    }
  }
  // Must precede the first changed byte: an unnamed backup would vanish with the process and leave
  // a half-written output.
  NameBackup();
  if (const int error = WriteAllAt(file_, bytes, written_); error != 0) FailWrite(error);
  written_ += bytes.size();
}

void Overwrite::NameBackup() {
  if (backupNamed_) return;
  if (const int error = backup_->Name(); error != 0)
    RaiseCannotCreate(target_.UserPath(), SystemCause(error));
  backupNamed_ = true;
}

void Overwrite::CopyToOutput(const FileHandle& source, std::uint64_t length) {
  const std::optional<int> failed =
      CopyRange(source, length, copyBuffer_, [this](std::span<const std::uint8_t> block, std::uint64_t) {
        WriteOverOutput(block);
        return 0;
      });
  // Only a failed or short read of `source` arrives here; WriteOverOutput() raises its own write
  // failures.
  if (failed) FailWrite(*failed);
}

bool Overwrite::PutOldContentBack() noexcept {
  // A backup of the old content holds just oldLength_ bytes: with 100 old and 150 written, 100 are
  // copied and the truncation drops the rest.
  const std::uint64_t changed = backupHoldsNewContent_ ? written_ : std::min(written_, oldLength_);
  const std::optional<int> failed = CopyRange(backup_->Handle(), changed, copyBuffer_,
                                              [this](std::span<std::uint8_t> block, std::uint64_t offset) {
                                                if (backupHoldsNewContent_)
                                                  ReverseBlock(block.data(), block.data(), block.size());
                                                return WriteAllAt(file_, block, offset);
                                              });
  return !failed && TruncateFile(file_, oldLength_) == 0 && SyncFile(file_) == 0;
}

// Does not return. The backup is removed only if putting back reported success; otherwise it is
// kept and the error tells where.
void Overwrite::FailWrite(int error) {
  if (PutOldContentBack()) {
    backup_.reset();
    RaiseWriteError(SystemCause(error));
  }
  KeepBackup();
  RaiseWithPostscript<EWriteError>(BackupKeptLine(backup_->Path(), backupHoldsNewContent_),
                                   SystemCause(error), std::string(kStreamWriteError));
}

void Overwrite::KeepBackup() noexcept {
  try {
    if (!backupNamed_ && backup_->Name() == 0) backupNamed_ = true;
  } catch (...) {
    // Left unnamed, the backup goes with the process; nothing more can be done for it.
  }
  backup_->Keep();
}

void Overwrite::EndNow(int request) noexcept {
  // Reservation and backup are let go before the request is obeyed, so neither relies on a
  // destructor running later. A backup that must survive goes through KeepBackup() first.
  reservation_.Release();
  backup_.reset();
  held_.EndAsRequested(request);
}

}  // namespace torvexa
