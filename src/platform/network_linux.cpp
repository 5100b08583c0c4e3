/*
 * Tests whether a host accepts TCP connections by resolving it, then trying one address after
 * another with a non-blocking connect and a poll. The time-out applies per address and not to the
 * lookup: three silent addresses at 2000 ms take about 6 s.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/network.h"
#include "platform/posix.h"

namespace platform {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool connects(const addrinfo& address, std::chrono::milliseconds timeout) {
  const posix::Fd sock(socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (sock.get() < 0) return false;
  if (connect(sock.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // EINPROGRESS means the handshake is still running; other errors are final for this address.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{sock.get(), POLLOUT, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connect also wakes the poll, so writability proves nothing; SO_ERROR holds the
  // outcome, zero when connected.
  return getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool tcp_connectable(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  for (const addrinfo* a = list.get(); a; a = a->ai_next)
    if (connects(*a, timeout)) return true;
  return false;
}

}  // namespace platform
