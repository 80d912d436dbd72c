// What a directory's file system says of names now, by a listing read afresh: where the kernel
// answers a look at a name from its cache (FUSE, network file systems), a listing through a
// newly opened handle reaches the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvexa::posix {

struct FreshEntries {
  std::optional<std::uint64_t> first;   // the inode number listed with the first name, if listed
  std::optional<std::uint64_t> second;  // the same for the second name
  // The listing numbers entries as the files' own status does (the directory's own entry has
  // its inode number): only then does a listed number say which file a name holds.
  bool numbersAsStatus = false;
};

// Lists `directory` through a handle of its own and finds the two names in it; nothing when it
// cannot be listed.
[[nodiscard]] std::optional<FreshEntries> ListAfresh(int directory, std::string_view first,
                                                     std::string_view second) noexcept;

}  // namespace torvexa::posix
