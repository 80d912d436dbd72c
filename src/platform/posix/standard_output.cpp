#include "platform/standard_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_status.hpp"
#include "platform/posix/system_calls.hpp"

namespace torvexa {

namespace {

int DescriptorOf(StandardStream stream) noexcept {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

StandardOutputKind ProbeStandardStream(StandardStream stream) noexcept {
  const int descriptor = DescriptorOf(stream);
  struct stat status {};
  // A descriptor closed at startup fails here, which leaves both flags false.
  if (fcntl(descriptor, F_GETFD) == -1 || fstat(descriptor, &status) == -1) return {};
  return {.usable = true, .isTerminal = isatty(descriptor) == 1};
}

int WriteStandardStream(StandardStream stream, std::string_view bytes) noexcept {
  const int descriptor = DescriptorOf(stream);
  while (!bytes.empty()) {
    const ssize_t written =
        posix::RetryInterrupted([&] { return write(descriptor, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool StandardStreamWritesTo(StandardStream stream, const FileIdentity& identity) noexcept {
  struct stat status {};
  return fstat(DescriptorOf(stream), &status) == 0 && posix::IdentityFromStatus(status) == identity;
}

void OccupyClosedStandardStreams() noexcept {
  for (const int standard : {STDIN_FILENO, STDERR_FILENO}) {
    if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is this one unless a lower one could not be given too.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0 || null == standard) continue;
    static_cast<void>(dup2(null, standard));
    static_cast<void>(close(null));
  }
}

namespace {

// errno values that have a counterpart in the I/O error table are reported by that entry; any
// other errno is reported by its own number, since looking it up in the table would misname it
// (EIO is 5, which the table calls "File access denied").
int TableCodeForErrno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    default:
      return 0;
  }
}

}  // namespace

EInOutError InOutErrorFromSystem(int systemError) {
  const int tableCode = TableCodeForErrno(systemError);
  EInOutError error(tableCode != 0 ? InOutErrorMessage(tableCode) : NumberedInOutErrorMessage(systemError));
  error.SetCause(SystemCause(systemError));
  return error;
}

}  // namespace torvexa
