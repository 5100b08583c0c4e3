#include "platform/startup_trace.h"

#include <windows.h>

namespace platform {

// The performance counter is the system's monotonic clock; the CPU time is the
// process's kernel and user time together.
TraceClocks trace_clocks() {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return {static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart),
          static_cast<double>(ticks(kernel) + ticks(user)) / 1e4};
}

}  // namespace platform
