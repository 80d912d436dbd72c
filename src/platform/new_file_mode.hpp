// What a new output lets others do with its content: never more than the file the content came
// from let them, as with a copy made by cp, so that a copy made in a place others may read, or
// in a directory whose default access control list lets others in, opens no secret.
#pragma once

#include <cstdint>
#include <optional>

namespace torvexa {

struct NewFileMode {
  // The permission bits a new output is created with, which the umask, or a directory's default
  // access control list in its place, then narrows as it narrows any new file's.
  std::uint32_t bits = 0666;
  // The group the source's group bits were meant for, and the bits the source gave everyone: a
  // new file that gets another group (in a set-group-ID directory, say) gives that group only
  // what everyone had. Nothing for a source whose bits limit nothing.
  std::optional<std::uint32_t> sourceGroup;
  std::uint32_t sourceOthers = 07;
};

// For content read from a file of mode `sourceMode` (permission bits, with or without the file
// type) and group `sourceGroup`: its read and write bits, and write for the new file's owner,
// whose own copy it is and who would otherwise have one that no later run may replace. An
// unnamed pipe's bits (`sourceIsPipe`: a pipe or a socket, not a named FIFO, whose bits say who
// may open it to read) say who may use the pipe, not who may read what passes through it: its
// copy gets what any new file gets.
[[nodiscard]] NewFileMode NewFileModeFrom(std::uint32_t sourceMode, std::uint32_t sourceGroup,
                                          bool sourceIsPipe) noexcept;

// The permission bits `current` of a new file of group `group`, narrowed as `mode` asks.
[[nodiscard]] std::uint32_t NarrowedForGroup(const NewFileMode& mode, std::uint32_t current,
                                             std::uint32_t group) noexcept;

}  // namespace torvexa
