/*
 * Writes timing lines to standard error when an environment variable is exactly "1", each with the
 * monotonic clock and the process's CPU time in milliseconds.
 */
#include "platform/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

bool startup_trace_enabled() {
  // The variable is read once, on the first call; later changes to it have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("KWB_STARTUP_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void startup_trace(std::string_view step) {
  if (!startup_trace_enabled()) return;
  timespec now{}, cpu{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::fprintf(stderr, "kwb-startup %.3f cpu=%.3f %.*s\n", static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6,
               static_cast<double>(cpu.tv_sec) * 1e3 + cpu.tv_nsec / 1e6, static_cast<int>(step.size()), step.data());
}

}  // namespace platform
