#include "reversal/buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "errors/errors.hpp"

namespace torvexa {
namespace {

// The system's copies into and out of a buffer run fastest when it starts on a page boundary,
// which a plain allocation misses by the allocator's header.
TEST(ByteBuffer, StartsOnAPageBoundaryAndHoldsItsSize) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{17}, std::size_t{4096}, std::size_t{256} << 10,
                                 (std::size_t{8} << 20) + 1}) {
    ByteBuffer buffer = AllocateBuffer(size);
    ASSERT_NE(buffer.data(), nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kBufferAlignment, 0U) << size;
    EXPECT_EQ(buffer.size(), size);
    const std::span<std::uint8_t> bytes(buffer);
    EXPECT_EQ(bytes.data(), buffer.data());
    EXPECT_EQ(bytes.size(), size);
    bytes.front() = 1;
    bytes.back() = 2;
    const ByteBuffer moved = std::move(buffer);
    if (size > 1) {
      EXPECT_EQ(moved.data()[0], 1);
    }
    EXPECT_EQ(moved.data()[size - 1], 2);
  }
}

TEST(ByteBuffer, EmptyBufferHasNoBytes) {
  const ByteBuffer buffer = AllocateBuffer(0);
  EXPECT_EQ(buffer.size(), 0U);
  EXPECT_EQ(buffer.begin(), buffer.end());
}

TEST(ByteBuffer, SizeTheSystemCannotGiveIsTheStreamsOutOfMemoryError) {
  try {
    static_cast<void>(AllocateBuffer(std::numeric_limits<std::size_t>::max() - kBufferAlignment));
    FAIL() << "no error raised";
  } catch (const EStreamError& error) {
    EXPECT_EQ(error.Message(), kStreamOutOfMemory);
  }
}

}  // namespace
}  // namespace torvexa
