// Sole owner of a file that the operating system holds open for the program.
#pragma once

namespace torvexa {

class FileHandle {
 public:
  using Native = int;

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
