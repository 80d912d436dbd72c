// Reading, writing, cutting and syncing a file the program holds open. Each returns 0 or the
// system's error number, so that the caller decides what the failure means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_handle.hpp"

namespace torvexa {

// All of `bytes` at the file's own position (its end, for a file opened for appending).
[[nodiscard]] int WriteAll(const FileHandle& file, std::span<const std::uint8_t> bytes) noexcept;

// All of `bytes` from `offset` on; the file's own position does not move.
[[nodiscard]] int WriteAllAt(const FileHandle& file, std::span<const std::uint8_t> bytes,
                             std::uint64_t offset) noexcept;

// Fills `buffer` from `offset` on, short only at the end of the file; the count, or nothing
// (with `error` set) when a read fails.
[[nodiscard]] std::optional<std::size_t> ReadAt(const FileHandle& file, std::span<std::uint8_t> buffer,
                                                std::uint64_t offset, int& error) noexcept;

[[nodiscard]] int TruncateFile(const FileHandle& file, std::uint64_t length) noexcept;

// Waits until the file's content is on the disk.
[[nodiscard]] int SyncFile(const FileHandle& file) noexcept;

// Starts writing `length` bytes of the file's content from `offset` on to the disk and returns
// without waiting for them, so that a SyncFile later finds them written or on the way. Where the
// system cannot start it, nothing happens: the sync writes them then, and reports any failure.
void StartWriteback(const FileHandle& file, std::uint64_t offset, std::uint64_t length) noexcept;

// Whether ReserveSpace(file, length) is worth asking: false for another user's file when the
// room that unprivileged users may take cannot hold what it would add, so that a refused run
// leaves that file's mode, times and blocks as they were. Touches nothing.
[[nodiscard]] bool RoomToReserve(const FileHandle& file, std::uint64_t length) noexcept;

// Reserves disk space for `length` bytes without changing the file's length. A file system that
// cannot reserve is no failure: 0. A refusal for want of space is its error number.
[[nodiscard]] int ReserveSpace(const FileHandle& file, std::uint64_t length) noexcept;

// Whether `error`, a number these functions returned, says the file system or the user's quota
// had no room for what was written.
[[nodiscard]] bool IsWantOfSpace(int error) noexcept;

// The largest length a file this process writes may reach, when the system sets one.
[[nodiscard]] std::optional<std::uint64_t> FileSizeLimit() noexcept;

// The file's length now; nothing when the system cannot say.
[[nodiscard]] std::optional<std::uint64_t> FileLength(const FileHandle& file) noexcept;

// Gives back what ReserveSpace(file, reservedLength) reserved past the file's end, leaving its
// length and every byte it holds as they are: by punching a hole, or where the file system
// punches none past the end (ext4), by cutting the file to the length it was just seen to have.
// Returns 0 or the system's error number.
[[nodiscard]] int ReleaseSpacePastEnd(const FileHandle& file, std::uint64_t reservedLength) noexcept;

}  // namespace torvexa
