/*
 * Reads both clocks and joins seconds and nanoseconds into milliseconds: 2 s and 500000 ns give
 * 2000.5.
 */
#include "platform/startup_trace.h"

#include <ctime>

namespace platform {

TraceClocks trace_clocks() {
  timespec now{}, cpu{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return {static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6,
          static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6};
}

}  // namespace platform
