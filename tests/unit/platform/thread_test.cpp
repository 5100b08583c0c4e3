#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// The context is built on a thread with a large stack; a system's default thread
// stack (1 MiB on Windows) would not hold this frame.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
  auto* frame = static_cast<volatile char*>(__builtin_alloca(bytes));
  frame[0] = 1;
  frame[bytes - 1] = 2;
  return static_cast<std::size_t>(frame[0] + frame[bytes - 1]);
}

TEST(RunAndJoin, RunsTheBodyToItsEndOnAThreadWithTheGivenStack) {
  std::size_t result = 0;
  std::thread::id ran_on;
  const auto joined = platform::run_and_join("context-create", 8 * 1024 * 1024, [&] {
    ran_on = std::this_thread::get_id();
    result = use_stack(6 * 1024 * 1024);
  });
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(result, 3u);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
