#pragma once
// The desktop's proxy settings, as the engine follows them: GNOME's settings, or
// the *_proxy environment variables elsewhere.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The proxies to try for `url`, in order; "direct://" stands for a direct
// connection, and is the answer when the settings cannot be read. A SOCKS 5 proxy
// comes as "socks5h://host:port" (the proxy resolves names: a network that is
// reached through a proxy often resolves none itself). May block while the
// resolver reads an automatic configuration: not on the UI thread of a running shell.
std::vector<std::string> proxies_for(std::string_view url);

}  // namespace platform
