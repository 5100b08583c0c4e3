#pragma once
// One line on standard error, written whole and flushed at once: the message
// directly followed by the underlying error's text. Every layer reports what no
// page waits for this way (failures of background work, refusals, placed files).

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

inline void report(std::string_view message, std::string_view error = {}) {
  std::string line;
  line.reserve(message.size() + error.size() + 1);
  line.append(message).append(error).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
