// Disk space reserved for new content about to be written over a file. What the content did not
// come to fill is given back when the reservation ends, so that a run refused or failed leaves
// the file with the blocks it had (see ReleaseSpacePastEnd).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/file_handle.hpp"
#include "platform/file_io.hpp"

namespace torvexa {

class SpaceReservation {
 public:
  explicit SpaceReservation(const FileHandle& file) noexcept : file_(file) {}
  SpaceReservation(const SpaceReservation&) = delete;
  SpaceReservation& operator=(const SpaceReservation&) = delete;
  ~SpaceReservation() { Release(); }

  // Reserves room for `length` bytes; false when the file system has none for them.
  [[nodiscard]] bool Reserve(std::uint64_t length) noexcept {
    // Refused before the file is touched, there is nothing to give back.
    if (!RoomToReserve(file_, length)) return false;
    // Counted before the call: a refused reservation may still have taken some blocks.
    reserved_ = std::max(reserved_, length);
    return ReserveSpace(file_, length) == 0;
  }

  // Gives back the reserved blocks past the file's end; those the content took stay.
  void Release() noexcept {
    if (reserved_ != 0) static_cast<void>(ReleaseSpacePastEnd(file_, reserved_));
    reserved_ = 0;
  }

 private:
  const FileHandle& file_;
  std::uint64_t reserved_ = 0;
};

}  // namespace torvexa
