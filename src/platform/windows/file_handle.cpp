#include "platform/file_handle.hpp"

#include <windows.h>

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
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kInvalid)));
  return closed != 0 ? 0 : static_cast<int>(GetLastError());
}

}  // namespace torvexa
