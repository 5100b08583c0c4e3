#pragma once
// The desktop's word that the network has changed. No polling and no timer: the
// system's monitor is woken by routing changes.

#include <functional>

namespace platform {

// Calls on_available on the thread that runs the default main context (the UI
// thread) after every network change that leaves the network available, for the
// rest of the process's life. Where the system offers no monitor, it is never called.
void on_network_available(std::function<void()> on_available);

}  // namespace platform
