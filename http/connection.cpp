#include "http/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace deskrelay::http {

namespace {

// Writes wait this long for the client to take more bytes.
constexpr auto kWriteLimit = std::chrono::seconds(30);

void address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

int millisUntil(Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

Connection::Connection(int fd, SSL_CTX* tls, int stopFd) : fd_(fd), stopFd_(stopFd) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  address(fd_, true, remoteIp_, remotePort_);
  address(fd_, false, localIp_, localPort_);
  if (tls != nullptr) {
    ssl_ = SSL_new(tls);
    if (ssl_ != nullptr) SSL_set_fd(ssl_, fd_);
  }
}

Connection::~Connection() {
  if (ssl_ != nullptr) {
    if (!abandoned_ && !timedOut_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
}

bool Connection::waitFor(short events, Clock::time_point until) const {
  while (true) {
    pollfd p{fd_, events, 0};
    const int n = poll(&p, 1, millisUntil(until));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) {
      timedOut_ = true;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool Connection::handshake(Clock::time_point deadline) {
  if (ssl_ == nullptr) return true;
  while (true) {
    const int r = SSL_accept(ssl_);
    if (r == 1) return true;
    const int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ) {
      if (!waitFor(POLLIN, deadline)) return false;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      if (!waitFor(POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
}

bool Connection::waitForRequest(std::chrono::milliseconds idle) {
  if (begin_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
  const int limit = static_cast<int>(idle.count());
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int n = poll(p, stopFd_ >= 0 ? 2 : 1, limit);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if ((p[0].revents & POLLIN) != 0) return true;
    if ((p[0].revents & (POLLHUP | POLLERR)) != 0) return false;
    // Stopping: a request already on its way is still served.
    pollfd now{fd_, POLLIN, 0};
    return poll(&now, 1, 0) > 0 && (now.revents & POLLIN) != 0;
  }
}

bool Connection::is_readable() const {
  if (begin_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
  return waitFor(POLLIN, deadline_);
}

bool Connection::is_writable() const { return !abandoned_ && waitFor(POLLOUT, Clock::now() + kWriteLimit); }

ssize_t Connection::readSome(char* ptr, size_t size) {
  const int len = static_cast<int>(std::min<size_t>(size, INT_MAX));
  while (true) {
    if (ssl_ != nullptr) {
      const int r = SSL_read(ssl_, ptr, len);
      if (r > 0) return r;
      const int e = SSL_get_error(ssl_, r);
      ERR_clear_error();
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_WANT_READ) {
        if (!waitFor(POLLIN, deadline_)) return -1;
        continue;
      }
      if (e == SSL_ERROR_WANT_WRITE) {
        if (!waitFor(POLLOUT, deadline_)) return -1;
        continue;
      }
      return -1;
    }
    const ssize_t n = recv(fd_, ptr, static_cast<size_t>(len), 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(POLLIN, deadline_)) return -1;
      continue;
    }
    return -1;
  }
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  if (budget_ == 0) return -1;
  size = std::min(size, budget_);
  if (begin_ == end_) {
    // A large read goes straight to the caller; a small one fills the buffer.
    if (size >= sizeof buf_) {
      const ssize_t n = readSome(ptr, size);
      if (n > 0) budget_ -= static_cast<size_t>(n);
      return n;
    }
    const ssize_t n = readSome(buf_, sizeof buf_);
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  const size_t n = std::min(size, end_ - begin_);
  std::copy_n(buf_ + begin_, n, ptr);
  begin_ += n;
  budget_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  if (abandoned_) return -1;
  const auto until = Clock::now() + kWriteLimit;
  size_t done = 0;
  while (done < size) {
    if (ssl_ != nullptr) {
      const int r = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, INT_MAX)));
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      ERR_clear_error();
      if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT, until)) continue;
      if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN, until)) continue;
      return -1;
    }
    const ssize_t n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, until)) continue;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteIp_;
  port = remotePort_;
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localIp_;
  port = localPort_;
}

}  // namespace deskrelay::http
