// Which file an open handle refers to, whatever names lead to it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_handle.hpp"

namespace torvexa {

struct FileIdentity {
  std::uint64_t volume = 0;  // the device or volume the file lives on
  std::uint64_t index = 0;   // the file's number there: an inode, a file index
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `handle` holds open; nothing when the system cannot say.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept;

}  // namespace torvexa
