// Where a file stores data and where it has holes: ranges the file system keeps no blocks for,
// which read as zeros. A file system that cannot tell reports all of a file as data, which is
// always right to read.
#pragma once

#include <cstdint>

#include "platform/file_handle.hpp"

namespace torvexa {

// A stretch of a file that is all hole or all data, from where it was asked for up to `end`.
// Data may still hold zeros.
struct FileStretch {
  bool hole = false;
  std::uint64_t end = 0;

  friend bool operator==(const FileStretch&, const FileStretch&) = default;
};

// The stretch of `file` that begins at `offset`, ending at `limit` at most (`offset` < `limit`).
// Past the file's current end, or where the system cannot say, it is data: reading it then
// finds what a plain read would, a file cut short included. The file's position is left where
// it was, unless another thread moves it meanwhile.
[[nodiscard]] FileStretch StretchAt(const FileHandle& file, std::uint64_t offset,
                                    std::uint64_t limit) noexcept;

// Whether `file` stores a block for each of its first `length` bytes and no more, and so has
// no hole there: told by the space it takes, where asking for its stretches would walk every
// page on some file systems (tmpfs). False where the system cannot tell, or the file keeps
// other blocks too, which leaves StretchAt() to find out.
[[nodiscard]] bool StoresEveryByte(const FileHandle& file, std::uint64_t length) noexcept;

// Lets the new file `file` keep as holes the ranges it is extended over without writes. POSIX
// files always can; Windows asks for it. Where it cannot, those ranges are stored as zeros,
// which read the same.
void AllowHoles(const FileHandle& file) noexcept;

// Moves the position of `file` `length` bytes ahead without writing, so that the next write
// leaves a hole before it. Returns 0 or the system's error number.
[[nodiscard]] int SkipAhead(const FileHandle& file, std::uint64_t length) noexcept;

}  // namespace torvexa
