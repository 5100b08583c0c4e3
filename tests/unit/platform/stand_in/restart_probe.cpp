// Restarts itself once through platform::restart_self; the second start records how
// it was started (stand_in/record_start.cpp's format) to KWB_RECORD_FILE.
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"

int record_main();

int main() {
  if (GetEnvironmentVariableW(L"KWB_RESTARTED", nullptr, 0) == 0) {
    SetEnvironmentVariableW(L"KWB_RESTARTED", L"1");  // the new start inherits it
    platform::restart_self();
  }
  return record_main();
}
