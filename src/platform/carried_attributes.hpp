// The attributes an output's new file gets: those of the file it replaces, or, for a new output,
// no more access than its input had.
//
// Which of an existing file's attributes pass to the new file that replaces it. The new content
// keeps the file's group, permissions and owner as far as the caller may give them, its access
// control list and its user attributes; never the set-user-ID and set-group-ID bits or file
// capabilities, which would grant the new content rights that were granted to the old.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvexa {

// The mode bits of a new file in place of one with `oldMode`: the read, write and execute bits
// and the sticky bit.
[[nodiscard]] std::uint32_t CarriedMode(std::uint32_t oldMode) noexcept;

// Whether the extended attribute `name` is copied onto the new file: user attributes and the
// access control list do; capabilities, security labels and every other attribute do not.
[[nodiscard]] bool AttributeCarriesOver(std::string_view name) noexcept;

// What a new output lets others do with its content: never more than the file the content came
// from let them, as with a copy made by cp, so that a copy made in a place others may read, or
// in a directory whose default access control list lets others in, opens no secret.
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
