#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace deskrelay::testing {

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// A socket bound to a port of its own on 127.0.0.1, and that port (9 when
// none could be had, with the socket closed).
std::pair<int, int> boundLoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 9};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return {-1, 9};
  }
  return {fd, ntohs(a.sin_port)};
}

}  // namespace

int freeLoopbackPort() {
  const auto [fd, port] = boundLoopbackSocket();
  if (fd >= 0) close(fd);
  return port;
}

int closedLoopbackPort() {
  // The socket stays open (close-on-exec, so no child holds it): a SYN to a
  // bound port without a listener is answered with a reset, and the kernel
  // hands a port in use to no other bind.
  return boundLoopbackSocket().second;
}

}  // namespace deskrelay::testing
