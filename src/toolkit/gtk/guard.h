#pragma once
// Every entry from the engine or GLib into the shell (signal handlers, scheme
// handlers, idle callbacks, worker tasks) runs through guarded(): an exception
// must never unwind into C code, where it ends the process. It becomes one line
// on standard error and the shell goes on.

#include <cstdio>
#include <exception>

namespace toolkit::gtk {

template <class F>
void guarded(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

}  // namespace toolkit::gtk
