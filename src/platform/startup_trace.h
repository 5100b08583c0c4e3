#pragma once
// Time-stamped start-up steps on standard error, only when KWB_STARTUP_TRACE=1:
// "kwb-startup <monotonic ms> cpu=<process CPU ms> <step>". The clock is
// CLOCK_MONOTONIC, the one a benchmark that starts the program reads too, so steps
// can be set against exec; the CPU time tells work from waiting on a loaded machine.

#include <string_view>

namespace platform {

bool startup_trace_enabled();
void startup_trace(std::string_view step);

// The two clocks of a line, in milliseconds; each system's form reads its own.
struct TraceClocks {
  double monotonic_ms = 0;
  double cpu_ms = 0;
};
TraceClocks trace_clocks();

}  // namespace platform
