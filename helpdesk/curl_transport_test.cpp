// Abandoning a transfer: a help desk that never answers must not hold the
// caller until the time limit once the caller has stopped waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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

// A connection is kept alive between requests, but not past two idle
// seconds: the help desk is told, by a new connection, rather than left
// holding one for each idle caller.
TEST(CurlTransportKeepAlive, ReusesABusyConnectionAndDropsAnIdleOne) {
  setenv("no_proxy", "127.0.0.1", 1);
  httplib::Server server;
  std::mutex m;
  std::vector<int> ports;  // the client's port of each request: one per connection
  server.Post("/ws", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    ports.push_back(req.remote_port);
    res.set_content("<ok/>", "text/xml");
  });
  server.set_keep_alive_timeout(30);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // Bound and listening: requests wait in the backlog until the loop runs.
  std::thread serving([&] { server.listen_after_bind(); });
  Settings s;
  s.url = "http://127.0.0.1:" + std::to_string(port) + "/ws";
  s.timeoutSeconds = 10;
  auto transport = makeCurlTransport(s);
  auto post = [&] {
    const PostOutcome out = transport->post({.url = s.url, .contentType = "text/xml", .cookie = "", .body = "<x/>"},
                                            [](std::string_view) {});
    EXPECT_FALSE(std::holds_alternative<NoAnswer>(out)) << out.index();
  };
  post();
  post();
  // libcurl counts idle time in whole seconds and drops a connection past
  // the limit: three seconds is the shortest idle that must be dropped.
  // There is no event to wait for; only time passing is under test.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  post();
  transport.reset();  // its connection closed, the server's thread ends at once
  server.stop();
  serving.join();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
}

}  // namespace
}  // namespace deskrelay::helpdesk
