#include "platform/startup_trace.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool startup_trace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("KWB_STARTUP_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

// The performance counter is the system's monotonic clock; the CPU time is the
// process's kernel and user time together.
void startup_trace(std::string_view step) {
  if (!startup_trace_enabled()) return;
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  std::fprintf(stderr, "kwb-startup %.3f cpu=%.3f %.*s\n",
               static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart),
               static_cast<double>(ticks(kernel) + ticks(user)) / 1e4, static_cast<int>(step.size()), step.data());
}

}  // namespace platform
