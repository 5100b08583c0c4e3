/*
 * Forwards GLib's network-changed signal to a callback kept on the heap, skipping changes that
 * leave the network unavailable. Each registration adds another handler.
 */
#include "platform/network_monitor.h"

#include <gio/gio.h>

#include <exception>

#include "platform/report.h"

namespace platform {

namespace {

void changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (!available) return;
  // An exception must not unwind through GLib's C frames, so it ends here as a report.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    report("network change handling failed: ", e.what());
  } catch (...) {
    report("network change handling failed");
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
