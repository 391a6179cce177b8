// Abandoning a transfer: a help desk that never answers must not hold the
// caller until the time limit once the caller has stopped waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>

#include "helpdesk/transport.h"

namespace deskrelay::helpdesk {
namespace {

// A loopback port that takes connections (into its backlog) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws"; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CurlTransportAbandon, EndsATransferThatWouldWaitForTheTimeLimit) {
  setenv("no_proxy", "127.0.0.1", 1);
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  Settings s;
  s.url = silent.url();
  s.timeoutSeconds = 120;
  std::atomic<int> asked{0};
  // Gone from the third question on: the transfer was under way.
  auto transport = makeCurlTransport(s, [&asked] { return ++asked >= 3; });
  const PostOutcome out = transport->post({.url = s.url, .contentType = "text/xml", .cookie = "", .body = "<x/>"},
                                          [](std::string_view) {});
  EXPECT_TRUE(std::holds_alternative<NoAnswer>(out)) << out.index();
  EXPECT_GE(asked.load(), 3);

  // Without the check the same transfer runs into its own time limit.
  s.timeoutSeconds = 1;
  auto plain = makeCurlTransport(s);
  const PostOutcome late = plain->post({.url = s.url, .contentType = "text/xml", .cookie = "", .body = "<x/>"},
                                       [](std::string_view) {});
  EXPECT_TRUE(std::holds_alternative<TimedOut>(late)) << late.index();
}

}  // namespace
}  // namespace deskrelay::helpdesk
