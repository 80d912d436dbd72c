// The writeback of a file written from its start to its end, started a few MiB behind the
// writer: the disk then writes while the program still does, and the flush before the file is
// published finds little left to wait for, where it would otherwise make the program wait for
// the disk only after the disk waited for the program.
#pragma once

#include <cstdint>

#include "platform/file_handle.hpp"
#include "platform/file_io.hpp"

namespace torvexa {

class WriteBehind {
 public:
  // The file's bytes up to `end` are written.
  void Written(const FileHandle& file, std::uint64_t end) noexcept {
    if (end < started_ + kLag + kStep) return;
    const std::uint64_t upTo = end - kLag;
    StartWriteback(file, started_, upTo - started_);
    started_ = upTo;
  }

 private:
  // Far enough behind that the pages are whole and no longer written, so that each is written
  // back once.
  static constexpr std::uint64_t kLag = std::uint64_t{4} << 20;
  // Large enough that a file system lays the range out in one piece, few enough system calls
  // that a run on a file system with nothing to write back (tmpfs) does not notice them.
  static constexpr std::uint64_t kStep = std::uint64_t{8} << 20;

  std::uint64_t started_ = 0;  // where the writeback not yet started begins
};

}  // namespace torvexa
