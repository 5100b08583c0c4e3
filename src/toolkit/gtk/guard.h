#pragma once
// Every entry from the engine or GLib into the shell's C++ code (signal handlers,
// idle callbacks, asynchronous results, worker tasks) runs through guarded(), or
// catches for itself where an exception becomes the call's rejection (the scheme
// handlers); an entry that makes only C calls (an unref, a quit) needs neither. An
// exception must never unwind into C code, where it ends the process: it becomes
// one line on standard error and the shell goes on.

#include <exception>
#include <string>

#include "platform/report.h"

namespace toolkit::gtk {

template <class F>
void guarded(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    platform::report(std::string(what) + " failed: ", e.what());
  } catch (...) {
    platform::report(std::string(what) + " failed");
  }
}

}  // namespace toolkit::gtk
