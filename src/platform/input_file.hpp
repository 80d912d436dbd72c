// The file whose bytes are reversed, read front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_handle.hpp"

namespace torvexa {

class InputFile {
 public:
  // Opens `path` for reading, by the same rules for shared places, other users' links and
  // descriptor names as an output. Raises EFOpenError "Cannot open file <path>".
  static InputFile Open(const std::string& path);

  // Fills `buffer` as far as the input reaches; returns the count, 0 once the input is done.
  // A regular file is read for exactly the length it had when opened; anything else (a pipe,
  // a device, a file that reports no length, a file of procfs, sysfs, debugfs, tracefs or
  // configfs, whose lengths say nothing of their content) is read to its end. Raises EReadError
  // when a read fails or the file ends before its length.
  std::size_t Read(std::span<std::uint8_t> buffer);

  // The length to be read, when it is known before reading.
  [[nodiscard]] std::optional<std::uint64_t> KnownLength() const noexcept { return length_; }

  [[nodiscard]] const FileHandle& Handle() const noexcept { return handle_; }
  // Learnt when the file was opened, which it stays while open; nothing once closed.
  [[nodiscard]] const std::optional<FileIdentity>& Identity() const noexcept { return identity_; }

  void Close() noexcept {
    static_cast<void>(handle_.Close());
    identity_.reset();
  }

 private:
  InputFile(FileHandle handle, std::optional<FileIdentity> identity,
            std::optional<std::uint64_t> length) noexcept;

  // The system's one read into `buffer`, repeated when a signal interrupts it: the count, 0 at
  // the end (a pipe whose writer has closed it has ended), nothing when the read fails.
  [[nodiscard]] static std::optional<std::size_t> ReadSome(const FileHandle& handle,
                                                           std::span<std::uint8_t> buffer) noexcept;

  FileHandle handle_;
  std::optional<FileIdentity> identity_;
  std::optional<std::uint64_t> length_;
  std::uint64_t delivered_ = 0;
};

}  // namespace torvexa
