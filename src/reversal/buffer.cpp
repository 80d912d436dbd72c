/*
 * Buffers come from the aligned, non-throwing operator new, and Release hands them back to the
 * matching aligned delete.
 */
#include "reversal/buffer.hpp"

#include <new>
#include <string>

#include "errors/errors.hpp"

namespace torvexa {

void ByteBuffer::Release::operator()(std::uint8_t* bytes) const noexcept {
  ::operator delete (bytes, std::align_val_t{kBufferAlignment});
}

ByteBuffer AllocateBuffer(std::size_t size) {
  // Zero bytes give an empty buffer with a null data(), without asking the allocator.
  if (size == 0) return {};
  void* bytes = ::operator new (size, std::align_val_t{kBufferAlignment}, std::nothrow);
  if (bytes == nullptr)
    RaiseWithCause<EStreamError>(RuleCause(Rule::kOutOfMemory), std::string(kStreamOutOfMemory));
  return ByteBuffer(static_cast<std::uint8_t*>(bytes), size);
}

}  // namespace torvexa
