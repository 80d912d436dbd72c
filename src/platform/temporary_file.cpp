#include "platform/temporary_file.hpp"

#include <utility>

namespace torvexa {

// cppcheck-suppress passedByValue ; taken by value to be moved in
TemporaryFile::TemporaryFile(std::string path, FileHandle handle) noexcept
    : path_(std::move(path)), handle_(std::move(handle)), present_(true) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::move(other.handle_)),
      present_(std::exchange(other.present_, false)) {}

}  // namespace torvexa
