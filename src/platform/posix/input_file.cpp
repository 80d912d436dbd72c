#include "platform/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.hpp"

namespace torvexa {

InputFile::InputFile(FileHandle handle, std::optional<std::uint64_t> length) noexcept
    : handle_(std::move(handle)), length_(length) {}

InputFile InputFile::Open(const std::string& path) {
  FileHandle handle(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!handle.IsOpen() || fstat(handle.Get(), &status) != 0) {
    Raise<EFOpenError>(CannotOpenFileMessage(path));
  }
  std::optional<std::uint64_t> length;
  // procfs and sysfs files report length 0 yet have content: read those to their end.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    length = static_cast<std::uint64_t>(status.st_size);
    static_cast<void>(posix_fadvise(handle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  }
  return InputFile(std::move(handle), length);
}

std::size_t InputFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t wanted = buffer.size();
  if (length_) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length_ - delivered_));
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = read(handle_.Get(), buffer.data() + filled, wanted - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      Raise<EReadError>(std::string(kStreamReadError));
    }
    if (got == 0) {
      if (length_) Raise<EReadError>(std::string(kStreamReadError));
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  delivered_ += filled;
  return filled;
}

}  // namespace torvexa
