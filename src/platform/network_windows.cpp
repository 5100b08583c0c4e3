/*
 * Tries a TCP connection to each resolved address through Winsock and closes it again, stopping at
 * the first that accepts. Winsock is started before the lookup, since neither name resolution nor
 * sockets work without it. Each address gets the whole time-out for itself.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "platform/network.h"
#include "platform/win32.h"

namespace platform {
namespace {

bool winsock_ready() {
  // The static's initializer runs once even when first calls come from several threads; a failed
  // start is remembered too, so later calls return false without another try.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;  // held for the life of the process
  }();
  return ready;
}

struct Socket {
  SOCKET s;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

bool connects(const ADDRINFOW& address, std::chrono::milliseconds timeout) {
  Socket sock{socket(address.ai_family, address.ai_socktype, address.ai_protocol)};
  if (sock.s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  if (ioctlsocket(sock.s, FIONBIO, &non_blocking) != 0) return false;
  if (connect(sock.s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // Winsock reports a refused connection in the exception set, not the write set.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock.s, &writable);
  FD_SET(sock.s, &failed);
  // timeval wants seconds and microseconds: 2500 ms gives 2 s and 500 * 1000 = 500000 us.
  timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
  // 0 means that the time ran out, a negative value an error; Winsock ignores the first argument.
  if (select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
  if (FD_ISSET(sock.s, &failed)) return false;
  int error = 0;
  int length = sizeof error;
  return getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

}  // namespace

bool tcp_connectable(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!winsock_ready()) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(win32::wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<ADDRINFOW, AddrInfoDeleter> list(found);
  for (const ADDRINFOW* a = list.get(); a; a = a->ai_next)  // in the resolver's order
    if (connects(*a, timeout)) return true;
  return false;
}

}  // namespace platform
