// Byte buffers whose allocation failure is reported as the tool's own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvexa {

using ByteBuffer = std::vector<std::uint8_t>;

// A buffer of `size` bytes. Raises EStreamError "Out of memory while expanding memory stream".
[[nodiscard]] ByteBuffer AllocateBuffer(std::size_t size);

// Grows `buffer` to `size` bytes, keeping its content. Raises EStreamError as above.
void GrowBuffer(ByteBuffer& buffer, std::size_t size);

}  // namespace torvexa
