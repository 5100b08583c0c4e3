// Times right-click menus as the X server sees them: a right-click is sent through
// XTest at a point of the screen, and the time runs on the monotonic clock until
// the server reports a pop-up window mapped (MapNotify of an override-redirect
// input-output window on the root, read by a blocking wait: no polling interval).
// Escape then closes the menu, and the next click waits for it to be unmapped.
//
//   menu-latency RUNS WARMUP X,Y [X,Y ...]
//
// The points take turns, one click each per round, so that drift in the load of
// the machine falls on all of them alike. Prints one line per measured click:
// "<point index> <microseconds>".

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Point {
  int x;
  int y;
};

// The next event, or nothing when none arrives before the deadline.
std::optional<XEvent> next_event(Display* display, Clock::time_point deadline) {
  while (XPending(display) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
  XEvent event;
  XNextEvent(display, &event);
  return event;
}

bool is_menu(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  // The toolkit also maps a tiny input-only window off screen for its grab.
  return attributes.c_class == InputOutput && attributes.width > 20 && attributes.height > 20;
}

// Clicks at the point and returns the microseconds until the menu was mapped and the menu.
std::optional<std::pair<long, Window>> time_click(Display* display, Point at) {
  XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (XPending(display) > 0) {  // what came before the click is not its answer
    XEvent stale;
    XNextEvent(display, &stale);
  }
  const auto start = Clock::now();
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XFlush(display);
  const auto deadline = start + std::chrono::seconds(10);
  while (auto event = next_event(display, deadline)) {
    if (event->type != MapNotify || !event->xmap.override_redirect) continue;
    const auto mapped = Clock::now();
    if (!is_menu(display, event->xmap.window)) continue;
    return std::pair{std::chrono::duration_cast<std::chrono::microseconds>(mapped - start).count(),
                     event->xmap.window};
  }
  return std::nullopt;
}

bool close_menu(Display* display, Window menu) {
  const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  XTestFakeKeyEvent(display, escape, True, CurrentTime);
  XTestFakeKeyEvent(display, escape, False, CurrentTime);
  XFlush(display);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (auto event = next_event(display, deadline)) {
    if ((event->type == UnmapNotify && event->xunmap.window == menu) ||
        (event->type == DestroyNotify && event->xdestroywindow.window == menu))
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS WARMUP X,Y [X,Y ...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Point> points;
  for (int i = 3; i < argc; ++i) {
    Point p{};
    if (std::sscanf(argv[i], "%d,%d", &p.x, &p.y) != 2) {
      std::fprintf(stderr, "not a point: %s\n", argv[i]);
      return 2;
    }
    points.push_back(p);
  }
  Display* display = XOpenDisplay(nullptr);
  int event_base, error_base, major, minor;
  if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "no X display with the XTest extension\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

  for (int round = 0; round < warmup + runs; ++round) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      auto timed = time_click(display, points[i]);
      if (!timed) {
        std::fprintf(stderr, "no menu within 10 s of a right-click at %d,%d\n", points[i].x, points[i].y);
        return 1;
      }
      if (round >= warmup) std::printf("%zu %ld\n", i, timed->first);
      std::fflush(stdout);
      if (!close_menu(display, timed->second)) {
        std::fprintf(stderr, "the menu at %d,%d did not close on Escape\n", points[i].x, points[i].y);
        return 1;
      }
      // Past the toolkit's double-click time, so every click is a single one.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }
  XCloseDisplay(display);
  return 0;
}
