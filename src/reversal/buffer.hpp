// Byte buffers that the system copies into and out of: they start on a page boundary, their
// bytes are left unset, and their allocation failure is reported as the tool's own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvexa {

// A page on every system the tool runs on is at least this large. The kernel's copy into or out
// of a buffer that starts on such a boundary runs three times as fast as into one 16 bytes past
// it, where the C library's allocator puts its blocks.
inline constexpr std::size_t kBufferAlignment = 4096;

class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;

  [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.get(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // A contiguous range, so that a span of its bytes is made from it as from a vector.
  [[nodiscard]] std::uint8_t* begin() noexcept { return data(); }
  [[nodiscard]] std::uint8_t* end() noexcept { return data() + size_; }
  [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size_; }

 private:
  friend ByteBuffer AllocateBuffer(std::size_t size);

  struct Release {
    void operator()(std::uint8_t* bytes) const noexcept;
  };

  // Takes `bytes`, allocated with the alignment above.
  ByteBuffer(std::uint8_t* bytes, std::size_t size) noexcept : bytes_(bytes), size_(size) {}

  std::unique_ptr<std::uint8_t, Release> bytes_;
  std::size_t size_ = 0;
};

// A buffer of `size` bytes, not yet set: it is always filled before it is read, and setting it
// first would touch every page of it, even those a short input never reaches. Raises
// EStreamError "Out of memory while expanding memory stream".
[[nodiscard]] ByteBuffer AllocateBuffer(std::size_t size);

}  // namespace torvexa
