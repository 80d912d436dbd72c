#include "platform/standard_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace torvexa {

StandardOutputKind OpenStandardOutput() noexcept {
  struct stat status {};
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1 || fstat(STDOUT_FILENO, &status) == -1) return {};
  return {.usable = true, .isTerminal = isatty(STDOUT_FILENO) == 1};
}

int WriteStandardOutput(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace torvexa
