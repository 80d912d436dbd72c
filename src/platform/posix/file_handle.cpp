#include "platform/file_handle.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace torvexa {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    static_cast<void>(Close());
    native_ = std::exchange(other.native_, kInvalid);
  }
  return *this;
}

FileHandle::~FileHandle() { static_cast<void>(Close()); }

int FileHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  // Never retried: after EINTR the descriptor is already gone on Linux.
  const int result = close(std::exchange(native_, kInvalid));
  return result == 0 ? 0 : errno;
}

}  // namespace torvexa
