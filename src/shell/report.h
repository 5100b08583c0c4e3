#pragma once
// Failures of work that no page waits for: one line on standard error, the
// message directly followed by the underlying error's text.

#include <cstdio>
#include <string>
#include <string_view>

namespace shell {

inline void report(std::string_view message, std::string_view error = {}) {
  std::string line;
  line.reserve(message.size() + error.size() + 1);
  line.append(message).append(error).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shell
