/*
 * Sizes byte buffers and turns both ways a vector can refuse, exhausted memory and an impossible
 * length, into one EStreamError; AllocateBuffer grows an empty buffer through GrowBuffer.
 */
#include "reversal/buffer.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "errors/errors.hpp"

namespace torvexa {

ByteBuffer AllocateBuffer(std::size_t size) {
  ByteBuffer buffer;
  GrowBuffer(buffer, size);
  return buffer;
}

void GrowBuffer(ByteBuffer& buffer, std::size_t size) {
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    Raise<EStreamError>(std::string(kStreamOutOfMemory));
  } catch (const std::length_error&) {
    Raise<EStreamError>(std::string(kStreamOutOfMemory));
  }
}

}  // namespace torvexa
