/*
 * Appends 200 chunks of growing size and checks that a growable buffer keeps the bytes in order,
 * including after a move.
 */
#include "platform/growable_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GrowableBuffer, GrowsWithoutLosingItsContents) {
  platform::GrowableBuffer buffer;
  std::string expected;
  for (std::size_t i = 0; i < 200; ++i) {
    // Sizes differ by one byte and letters cycle, so lost or swapped chunks show; the total is
    // 13,127,100 bytes.
    const std::string chunk(64 * 1024 + i, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.append({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()}));
    expected += chunk;
  }
  EXPECT_GT(buffer.capacity(), 8u << 20);  // grew several times
  platform::GrowableBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), expected);
  EXPECT_TRUE(moved.reserve(1));  // never shrinks
  EXPECT_EQ(moved.size(), expected.size());
}

}  // namespace
