#pragma once
// Name resolution and TCP connections, for the start URL's reachability check.

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Resolves host (an address literal is used as it is) and tries each address in
// the resolver's order with the given connect time-out; true on the first one that
// accepts. Nothing is sent: the connection is closed at once.
bool tcp_connectable(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace platform
