/*
 * Forwards GLib's network-changed signal to the caller's function, held in a heap copy that the
 * signal connection owns and deletes when it goes away.
 */
#include "platform/network_monitor.h"

#include <gio/gio.h>

#include <cstdio>
#include <exception>

namespace platform {

namespace {

void changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (!available) return;
  // An exception must not unwind into the GLib C code that called this handler, so it ends here as
  // a message.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "network change handling failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "network change handling failed\n");
  }
}

}  // namespace

void on_network_available(std::function<void()> on_available) {
  g_signal_connect_data(g_network_monitor_get_default(), "network-changed", G_CALLBACK(changed),
                        new std::function<void()>(std::move(on_available)),
                        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        GConnectFlags{});
}

}  // namespace platform
