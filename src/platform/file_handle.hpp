// Sole owner of a file that the operating system holds open for the program, and which file it
// is, whatever names lead to it.
#pragma once

#include <cstdint>
#include <optional>

namespace torvexa {

class FileHandle {
 public:
#if defined(_WIN32)
  using Native = std::intptr_t;  // a HANDLE, INVALID_HANDLE_VALUE as -1
#else
  using Native = int;  // a file descriptor
#endif

  FileHandle() noexcept = default;
  explicit FileHandle(Native native) noexcept : native_(native) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Closes the file, ignoring errors: a close that matters is made with Close().
  ~FileHandle();

  [[nodiscard]] bool IsOpen() const noexcept { return native_ != kInvalid; }
  [[nodiscard]] Native Get() const noexcept { return native_; }

  // Closes the file now; returns 0, or the system error number when the close failed.
  int Close() noexcept;

 private:
  static constexpr Native kInvalid = -1;
  Native native_ = kInvalid;
};

// Which file an open handle refers to.
struct FileIdentity {
  std::uint64_t volume = 0;  // the device or volume the file lives on
  std::uint64_t index = 0;   // the file's number there: an inode, a file index
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `handle` holds open; nothing when the system cannot say.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(const FileHandle& handle) noexcept;

}  // namespace torvexa
