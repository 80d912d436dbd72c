// Sole owner of a file that the operating system holds open for the program.
#pragma once

#include <cstdint>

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

}  // namespace torvexa
