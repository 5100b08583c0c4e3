#include "platform/proxy.h"

namespace platform {

// WinHTTP, the updater's client here, finds the system's proxy itself; the shell
// has no webview on this system yet (docs/windows.md), so nothing else asks.
std::vector<std::string> proxies_for(std::string_view) { return {"direct://"}; }

}  // namespace platform
