// Byte buffers whose allocation failure is reported as the tool's own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvexa {

// Leaves new bytes unset: a buffer is always filled before it is read, and writing zeros first
// would touch every page of it, even those a short input never reaches.
template <class Value>
class UninitialisedAllocator : public std::allocator<Value> {
 public:
  template <class Other>
  struct rebind {  // NOLINT(readability-identifier-naming): the name the allocator interface asks for
    using other = UninitialisedAllocator<Other>;
  };

  UninitialisedAllocator() noexcept = default;
  template <class Other>
  UninitialisedAllocator(const UninitialisedAllocator<Other>& /*other*/) noexcept {
  }  // NOLINT(google-explicit-constructor)

  template <class Object>
  void construct(Object* place) noexcept(std::is_nothrow_default_constructible_v<Object>) {
    ::new (static_cast<void*>(place)) Object;
  }
  template <class Object, class... Arguments>
  void construct(Object* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) Object(std::forward<Arguments>(arguments)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// A buffer of `size` bytes, not yet set. Raises EStreamError "Out of memory while expanding
// memory stream".
[[nodiscard]] ByteBuffer AllocateBuffer(std::size_t size);

// Grows `buffer` to `size` bytes, keeping its content. Raises EStreamError as above.
void GrowBuffer(ByteBuffer& buffer, std::size_t size);

}  // namespace torvexa
