#include "platform/posix/fresh_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/file_handle.hpp"

namespace torvexa::posix {

std::optional<FreshEntries> ListAfresh(int directory, std::string_view first,
                                       std::string_view second) noexcept {
  // A handle of its own starts at the listing's beginning, which the kernel fetches anew.
  const FileHandle listing(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat own {};
  if (!listing.IsOpen() || fstat(listing.Get(), &own) != 0) return std::nullopt;
  FreshEntries found;
  std::array<std::byte, 8192> entries{};
  for (;;) {
    const long got = syscall(SYS_getdents64, listing.Get(), entries.data(), entries.size());
    if (got < 0) return std::nullopt;
    if (got == 0) return found;
    for (long offset = 0; offset < got;) {
      // The kernel aligns each record; copy the fixed fields out rather than cast the buffer.
      struct dirent64 record {};
      const std::size_t fixed = offsetof(struct dirent64, d_name);
      std::copy_n(entries.data() + offset, fixed, reinterpret_cast<std::byte*>(&record));
      const std::string_view name(reinterpret_cast<const char*>(entries.data() + offset + fixed));
      const auto inode = static_cast<std::uint64_t>(record.d_ino);
      if (name == first) found.first = inode;
      if (name == second) found.second = inode;
      if (name == ".") found.numbersAsStatus = inode == static_cast<std::uint64_t>(own.st_ino);
      if (record.d_reclen == 0) return std::nullopt;
      offset += record.d_reclen;
    }
  }
}

}  // namespace torvexa::posix
