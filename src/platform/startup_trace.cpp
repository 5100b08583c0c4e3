/*
 * Writes one timing line per step when tracing is on. The variable is read once, at the first
 * call, so changing it later has no effect.
 */
#include "platform/startup_trace.h"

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

void startup_trace(std::string_view step) {
  if (!startup_trace_enabled()) return;
  const TraceClocks clocks = trace_clocks();
  // The precision bounds the text, as a string_view need not end in NUL.
  std::fprintf(stderr, "kwb-startup %.3f cpu=%.3f %.*s\n", clocks.monotonic_ms, clocks.cpu_ms,
               static_cast<int>(step.size()), step.data());
}

}  // namespace platform
