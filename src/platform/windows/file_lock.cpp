// Byte-range locks on Windows are mandatory: a lock on the data would block this program's own
// other handles on the same file (the input, read while its output handle holds the lock). The
// lock is therefore taken on one byte far beyond any file's end, where it keeps runs of the
// program apart and blocks no reader or writer of the content.
#include "platform/file_lock.hpp"

#include <windows.h>

namespace torvexa {

LockOutcome LockForRun(const FileHandle& file, bool exclusive) noexcept {
  constexpr DWORD kLockByteHigh = 0x7FFFFFFF;
  constexpr DWORD kLockByteLow = 0xFFFFFFFE;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  bool waited = false;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = kLockByteLow;
    at.OffsetHigh = kLockByteHigh;
    if (LockFileEx(reinterpret_cast<HANDLE>(file.Get()), flags, 0, 1, 0, &at) != 0) {
      return waited ? LockOutcome::kHeldAfterWaiting : LockOutcome::kHeld;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return LockOutcome::kUnsupported;
    if (!PauseForHolder()) return LockOutcome::kBusy;
    waited = true;
  }
}

}  // namespace torvexa
