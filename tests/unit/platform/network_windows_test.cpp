// The reachability check through Winsock, against a listening socket of the test.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/network.h"

namespace {

using namespace std::chrono_literals;

// Listens on a loopback port chosen by the system. The address keeps port 0 for bind, so no fixed
// number can clash, and getsockname then reads back the real one.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  std::uint16_t port = 0;
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // A failure in this chain leaves port at 0, which the test asserts against before it connects.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  void close() {
    closesocket(s);
    // Marks the socket as closed so that the destructor does not close the handle a second time.
    s = INVALID_SOCKET;
  }
  ~Listener() {
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
  }
};

TEST(TcpConnectable, ConnectsToAListeningPortAndNotToAClosedOne) {
  Listener listener;
  ASSERT_NE(listener.port, 0);
  EXPECT_TRUE(platform::tcp_connectable("127.0.0.1", listener.port, 3s));
  EXPECT_TRUE(platform::tcp_connectable("localhost", listener.port, 3s));  // through the resolver
  // The port number is kept after closing, so the last check tries the same port with nothing
  // listening.
  listener.close();
  EXPECT_FALSE(platform::tcp_connectable("127.0.0.1", listener.port, 3s));
}

TEST(TcpConnectable, ANameThatDoesNotResolveIsUnreachable) {
  EXPECT_FALSE(platform::tcp_connectable("no-such-host.invalid", 443, 3s));
}

}  // namespace
