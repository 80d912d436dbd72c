/*
 * Moving hands the file over and leaves the source unopened.
 */
#include "platform/file_handle.hpp"

#include <utility>

namespace torvexa {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, a self-move would close the file it should keep.
  if (this != &other) {
    static_cast<void>(Close());
    native_ = std::exchange(other.native_, kInvalid);
  }
  return *this;
}

FileHandle::~FileHandle() { static_cast<void>(Close()); }

}  // namespace torvexa
