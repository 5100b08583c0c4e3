#pragma once
// A named thread with a chosen stack size, run to its end before the caller goes on.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace platform {

// Error: the operating system's description when the thread cannot be started.
std::expected<void, std::string> run_and_join(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body);

}  // namespace platform
