// One accepted connection as cpp-httplib's Stream: plain TCP or TLS
// (OpenSSL), non-blocking underneath, with a deadline for each request to
// arrive whole, a read buffer (the request parser reads byte by byte) and a
// switch that stops all writing once the client is known to have gone.
#ifndef DESKRELAY_HTTP_CONNECTION_H_
#define DESKRELAY_HTTP_CONNECTION_H_

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace deskrelay::http {

using Clock = std::chrono::steady_clock;

class Connection final : public httplib::Stream {
 public:
  // Takes `fd` (closed by the destructor). `tls` null: plain TCP.
  Connection(int fd, SSL_CTX* tls, int stopFd);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake (nothing for plain TCP), within `deadline`.
  bool handshake(Clock::time_point deadline);

  // Waits until request bytes are there, for at most `idle`. False on
  // timeout, close, or the server stopping (then only bytes already there
  // count).
  bool waitForRequest(std::chrono::milliseconds idle);

  // Reads of the request that starts now must end by `deadline` and come
  // to at most `maxBytes` (the head, the body and its chunk framing).
  void beginRequest(Clock::time_point deadline, size_t maxBytes) {
    deadline_ = deadline;
    budget_ = maxBytes;
  }
  // The request has arrived whole: no deadline from here on.
  void requestComplete() { deadline_ = Clock::time_point::max(); }

  // The client has gone: nothing more is written.
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }
  bool timedOut() const { return timedOut_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

  const std::string& remoteIp() const { return remoteIp_; }

 private:
  // Waits for `events` until `until`; false on timeout or error.
  bool waitFor(short events, Clock::time_point until) const;
  ssize_t readSome(char* ptr, size_t size);

  int fd_;
  int stopFd_;
  SSL* ssl_ = nullptr;
  bool abandoned_ = false;
  mutable bool timedOut_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  size_t budget_ = 0;
  std::string remoteIp_, localIp_;
  int remotePort_ = -1, localPort_ = -1;
  char buf_[8192];
  size_t begin_ = 0, end_ = 0;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_CONNECTION_H_
