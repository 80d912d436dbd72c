#include "platform/posix/lease_aware_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_lock.hpp"
#include "platform/posix/file_status.hpp"
#include "platform/posix/system_calls.hpp"

namespace torvexa::posix {

namespace {

// Opens the file that `found` (an O_PATH handle) holds, with `flags`: through /proc, so the file
// is the one found whatever happens to its name meanwhile. Where /proc is not mounted (a bare
// chroot), by the name again, checked to lead to the same file.
FileHandle Reopen(const FileHandle& found, const struct stat& status, int directory, const char* name,
                  int flags) {
  const std::string viaProc = ProcessDescriptorPath(found.Get());
  // The magic link in /proc is a link: following it is the point.
  FileHandle file(open(viaProc.c_str(), flags & ~O_NOFOLLOW));
  if (file.IsOpen() || errno != ENOENT) return file;
  struct stat procStatus {};
  if (stat("/proc/self/fd", &procStatus) == 0) {
    errno = ENOENT;
    return {};
  }
  file = FileHandle(openat(directory, name, flags));
  struct stat reopened {};
  if (file.IsOpen() &&
      (fstat(file.Get(), &reopened) != 0 || IdentityFromStatus(reopened) != IdentityFromStatus(status))) {
    errno = ENOENT;  // replaced since the look: as if the file found had gone
    return {};
  }
  return file;
}

}  // namespace

FileHandle OpenWithinPatience(int directory, const char* name, int flags) {
  // A handle that only names the file: opening it so breaks no lease and waits for no FIFO peer.
  const FileHandle found(openat(directory, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
  struct stat status {};
  if (!found.IsOpen() || fstat(found.Get(), &status) != 0) return {};
  // O_PATH with O_NOFOLLOW opens a link itself, where the open asked for would have failed.
  if (S_ISLNK(status.st_mode)) {
    errno = ELOOP;
    return {};
  }
  if (!S_ISREG(status.st_mode)) return Reopen(found, status, directory, name, flags);

  for (;;) {
    FileHandle file = Reopen(found, status, directory, name, flags | O_NONBLOCK);
    if (file.IsOpen()) {
      // Reads and writes of the file then wait as usual, should any file system make them.
      const int openFlags = fcntl(file.Get(), F_GETFL);
      if (openFlags < 0 || fcntl(file.Get(), F_SETFL, openFlags & ~O_NONBLOCK) != 0) return {};
      return file;
    }
    if (errno != EWOULDBLOCK || !PauseForHolder()) return {};
  }
}

}  // namespace torvexa::posix
