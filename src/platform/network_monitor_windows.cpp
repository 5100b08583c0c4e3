#include "platform/network_monitor.h"

namespace platform {

// The shell has no event loop on this system yet (docs/windows.md).
void on_network_available(std::function<void()>) {}

}  // namespace platform
