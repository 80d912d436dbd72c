#include "platform/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/system_calls.hpp"

namespace torvexa {

LockOutcome LockForRun(const FileHandle& file, bool exclusive) noexcept {
  // Open-file-description locks: held by this run's handle alone, not by the process, so no
  // other close in the program drops them, and gone with the process however it ends.
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  bool waited = false;
  for (;;) {
    if (posix::RetryInterrupted([&] { return fcntl(file.Get(), F_OFD_SETLK, &lock); }) == 0)
      return waited ? LockOutcome::kHeldAfterWaiting : LockOutcome::kHeld;
    if (errno != EAGAIN && errno != EACCES) return LockOutcome::kUnsupported;
    if (!PauseForHolder()) return LockOutcome::kBusy;
    waited = true;
  }
}

}  // namespace torvexa
