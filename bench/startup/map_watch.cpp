// Prints one line per top-level window that the X server maps: the monotonic time
// at which the event was read, in nanoseconds, and the window id. Blocks on the X
// connection (no polling), so the time is the server's report plus one wake-up.
// "ready" comes first, once the root window's substructure is selected.
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("map-watch: cannot open the display\n", stderr);
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // Pop-ups and tooltips are override-redirect; a top-level window (or, under a
    // window manager, its frame) is not.
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld %lu\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, event.xmap.window);
    std::fflush(stdout);
  }
}
