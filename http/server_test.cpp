// The HTTP front end in process, with a stand-in for the tools: every
// access rule, the limits, saturation, abandonment and stopping.
#include "http/server.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/loopback.h"

namespace deskrelay::http {
namespace {

using deskrelay::testing::connectTo;

constexpr std::string_view kToken = "test-token-0123456789abcdef";

// Tools that answer with the caller's user, or wait until released (or
// abandoned) when the arguments say "block".
struct FakeTools {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int started = 0;
  int sawAbandoned = 0;
  int refusedLogins = 0;

  ToolHost host() {
    return ToolHost{
        .catalogue = R"({"tools":[{"name":"t"}]})",
        .call = [this](const std::optional<std::string>& params, CallContext& ctx) -> std::string {
          const bool block = params && params->find("block") != std::string::npos;
          if (params && params->find("refuse") != std::string::npos && ctx.observer != nullptr) {
            std::lock_guard lock(m);
            ++refusedLogins;
            ctx.observer->requestDone(helpdesk::RequestKind::Login, helpdesk::RequestOutcome::Fault, {});
          }
          if (block) {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            while (!released && !ctx.abandoned) cv.wait_for(lock, std::chrono::milliseconds(5));
            if (ctx.abandoned) ++sawAbandoned;
            cv.notify_all();
          }
          return R"({"content":[{"text":")" + ctx.settings.user + ":" + ctx.settings.pass +
                 R"(","type":"text"}]})";
        }};
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  bool waitStarted(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return started >= n; });
  }
  bool waitAbandoned(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return sawAbandoned >= n; });
  }
};

class HttpServer : public ::testing::Test {
 protected:
  void start(size_t workers = 2, size_t queue = 2,
             std::chrono::milliseconds deadline = std::chrono::seconds(30),
             const std::function<void(ServerConfig&)>& tune = {}) {
    ServerConfig c;
    c.options.host = "127.0.0.1";
    c.options.port = 0;
    c.options.allowOrigins = {"https://app.example"};
    c.tokens = TokenStore::fromTokens({std::string(kToken)});
    c.settings.user = "service";
    c.settings.pass = "service-pass";
    c.workers = workers;
    c.queue = queue;
    c.timing.firstByte = c.timing.head = c.timing.body = deadline;
    c.log = false;
    if (tune) tune(c);
    auto s = Server::start(std::move(c), tools_.host(), [](std::function<bool()>) {
      return std::unique_ptr<helpdesk::Transport>();
    });
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    runner_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    tools_.release();
    if (server_) server_->stop();
    if (runner_.joinable()) runner_.join();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(std::chrono::seconds(30));
    c.set_tcp_nodelay(true);
    return c;
  }
  static httplib::Headers bearer(httplib::Headers h = {}) {
    h.emplace("Authorization", "Bearer " + std::string(kToken));
    return h;
  }
  httplib::Result post(const std::string& body, const httplib::Headers& headers) {
    return client().Post("/mcp", headers, body, "application/json");
  }

  FakeTools tools_;
  std::optional<Metrics> metrics_;  // when a test asks for them; outlives the server
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
const std::string kCall = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"t"}})";
const std::string kBlock =
    R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"t","arguments":{"block":1}}})";

TEST_F(HttpServer, Refusals) {
  start();
  struct Case {
    std::string what;
    std::string method;
    httplib::Headers headers;
    std::string body;
    int status;
  } cases[] = {
      {"no credentials", "POST", {}, kList, 401},
      {"unknown token", "POST", {{"Authorization", "Bearer test-token-0123456789abcdeX"}}, kList, 401},
      {"token of the wrong scheme", "POST", {{"Authorization", std::string(kToken)}}, kList, 401},
      {"Basic without password", "POST", {{"Authorization", "Basic ZGVtbzo="}}, kList, 401},
      {"Basic that is not base64", "POST", {{"Authorization", "Basic ***"}}, kList, 401},
      {"foreign origin", "POST", bearer({{"Origin", "https://evil.example"}}), kList, 403},
      {"https localhost origin", "POST", bearer({{"Origin", "https://localhost:3000"}}), kList, 403},
      {"rebound host name", "POST", bearer({{"Host", "evil.example:8080"}}), kList, 403},
      {"host check before credentials", "POST", {{"Host", "evil.example"}}, kList, 403},
      {"two origins", "POST", bearer({{"Origin", "http://localhost"}, {"Origin", "https://evil.example"}}), kList, 403},
      {"stream only", "POST", bearer({{"Accept", "text/event-stream"}}), kList, 406},
      {"unsupported protocol header", "POST", bearer({{"MCP-Protocol-Version", "2024-01-01"}}), kList, 400},
      {"batch", "POST", bearer(), "[" + kList + "]", 400},
      {"not JSON", "POST", bearer(), "tools/list", 400},
      {"empty body", "POST", bearer(), "", 400},
      {"wrong content type", "POST", bearer({{"Content-Type", "text/plain"}}), kList, 415},
      {"one byte too big", "POST", bearer(), std::string(kMaxBodyBytes + 1, ' '), 413},
      {"GET /mcp", "GET", {}, "", 405},
      {"DELETE /mcp", "DELETE", bearer(), "", 405},
      {"elsewhere", "GET", bearer(), "", 404},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.what == "elsewhere" ? "/other" : "/mcp";
    req.headers = c.headers;
    if (!req.has_header("Content-Type") && c.method == "POST") req.set_header("Content-Type", "application/json");
    req.body = c.body;
    auto cli = client();
    auto res = cli.send(req);
    ASSERT_TRUE(res) << c.what << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value_count("WWW-Authenticate"), 2u) << c.what;
      EXPECT_EQ(res->get_header_value("WWW-Authenticate", 0).rfind("Basic ", 0), 0u);
      EXPECT_EQ(res->get_header_value("WWW-Authenticate", 1).rfind("Bearer ", 0), 0u);
    }
    if (c.status == 405) {
      EXPECT_EQ(res->get_header_value("Allow"), "POST") << c.what;
    }
    if (c.status == 400) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
      EXPECT_NE(res->body.find(R"("code":-32600)"), std::string::npos) << c.what << res->body;
    }
  }
  EXPECT_EQ(tools_.started, 0);
}

TEST_F(HttpServer, AnswersWithoutEarlierInitialize) {
  start();
  struct Case {
    std::string what;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"catalogue", bearer(), kList, 200, R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}]}})"},
      {"service account", bearer({{"MCP-Protocol-Version", "2025-06-18"}}), kCall, 200,
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"service:service-pass","type":"text"}]}})"},
      {"the caller's own login", {{"Authorization", "Basic YWxpY2U6czNjcjN0"}}, kCall, 200,
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"alice:s3cr3t","type":"text"}]}})"},
      {"notification", bearer(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"client's response", bearer(), R"({"jsonrpc":"2.0","id":9,"result":{}})", 202, ""},
      {"loopback page", bearer({{"Origin", "http://localhost:6274"}}), kList, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}]}})"},
      {"listed origin", bearer({{"Origin", "https://app.example"}, {"Accept", "application/json, text/event-stream"}}),
       R"({"jsonrpc":"2.0","id":2,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":2,"result":{}})"},
  };
  for (const auto& c : cases) {
    auto res = post(c.body, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->body, c.answer) << c.what;
    EXPECT_FALSE(res->has_header("Mcp-Session-Id")) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
    }
  }
  auto health = client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
}

TEST_F(HttpServer, BusyWhenEveryWorkerIsTaken) {
  start(1, 0);
  int first = 0;
  std::thread running([&] {
    auto res = post(kBlock, bearer());
    first = res ? res->status : -1;
  });
  ASSERT_TRUE(tools_.waitStarted(1));
  auto res = post(kCall, bearer());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Retry-After"), "1");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_NE(res->body.find(R"("id":5)"), std::string::npos) << res->body;
  // The catalogue and the health check need no worker.
  auto list = post(kList, bearer());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  tools_.release();
  running.join();
  EXPECT_EQ(first, 200);
}

TEST_F(HttpServer, QueueTakesOneMoreCallThanTheWorkers) {
  start(1, 1);
  std::array<std::atomic<int>, 3> statuses{};
  std::vector<std::thread> calls;
  calls.emplace_back([&] {
    auto res = post(kBlock, bearer());
    statuses[0] = res ? res->status : -1;
  });
  ASSERT_TRUE(tools_.waitStarted(1));
  for (size_t i = 1; i < 3; ++i) {
    calls.emplace_back([&, i] {
      auto res = post(kBlock, bearer());
      statuses[i] = res ? res->status : -1;
    });
  }
  // The later of the two finds the queue full and is answered at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (statuses[1] != 503 && statuses[2] != 503 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  tools_.release();
  for (auto& t : calls) t.join();
  std::vector<int> got = {statuses[0], statuses[1], statuses[2]};
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, (std::vector<int>{200, 200, 503}));
}

// Waits until connections to `port` are refused (the listener closed),
// trying at most every 5 ms for 30 s.
bool waitUntilRefused(int port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = connectTo(port);
    if (fd < 0) return true;
    close(fd);
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string rawPost(const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Reads until the peer closes; what came.
std::string readToClose(int fd, std::chrono::seconds limit) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
  return got + "(still open)";
}

TEST_F(HttpServer, ClientThatGoesAbandonsItsCall) {
  start(1, 0);
  const int fd = connectTo(server_->port());
  ASSERT_GE(fd, 0);
  const std::string req = rawPost(kBlock);
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(tools_.waitStarted(1));
  close(fd);
  EXPECT_TRUE(tools_.waitAbandoned(1));
  // The worker is free again, once its abandoned call has unwound.
  int status = 0;
  for (int i = 0; i < 1000 && status != 200; ++i) {
    auto res = post(kCall, bearer());
    ASSERT_TRUE(res);
    status = res->status;
    if (status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(HttpServer, RequestThatDoesNotArriveInTimeIsDropped) {
  start(1, 1, std::chrono::milliseconds(300));
  const int fd = connectTo(server_->port());
  ASSERT_GE(fd, 0);
  const std::string req = rawPost(kList);
  const std::string part = req.substr(0, req.size() - 5);
  ASSERT_EQ(send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  const std::string got = readToClose(fd, std::chrono::seconds(30));
  close(fd);
  EXPECT_EQ(got.find("(still open)"), std::string::npos);
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
  // A request that comes whole in time on a fresh connection is answered.
  auto res = post(kList, bearer());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(HttpServer, EndlessHeadIsCutOff) {
  start();
  const int fd = connectTo(server_->port());
  ASSERT_GE(fd, 0);
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  while (head.size() < 64 * 1024) head += line;
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Headers keep coming until the server stops taking them.
  size_t sent = head.size();
  constexpr size_t kGiveUp = 64 * 1024 * 1024;
  while (sent < kGiveUp) {
    const ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
  EXPECT_LT(sent, kGiveUp);
}

TEST_F(HttpServer, KeepAliveServesManyRequestsOnOneConnection) {
  start();
  auto cli = client();
  cli.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto res = cli.Post("/mcp", bearer(), kList, "application/json");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
}

TEST_F(HttpServer, StopLetsRunningCallsFinish) {
  start(1, 1);
  int status = 0;
  std::string body, connection;
  std::thread call([&] {
    auto res = post(kBlock, bearer());
    if (res) {
      status = res->status;
      body = res->body;
      connection = res->get_header_value("Connection");
    }
  });
  ASSERT_TRUE(tools_.waitStarted(1));
  std::thread stopper([&] { server_->stop(); });
  stopper.join();
  // The stop has taken hold once the port refuses connections; only then
  // may the call end.
  EXPECT_TRUE(waitUntilRefused(server_->port()));
  tools_.release();
  runner_.join();
  call.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(connection, "close");
  EXPECT_NE(body.find("service:service-pass"), std::string::npos) << body;
  // Nothing listens any more.
  EXPECT_LT(connectTo(server_->port()), 0);
}

TEST(HttpServerStart, PlainHttpOffLoopbackNeedsConsent) {
  auto none = [](std::function<bool()>) { return std::unique_ptr<helpdesk::Transport>(); };
  ServerConfig c;
  c.options.host = "0.0.0.0";
  c.options.port = 0;
  c.log = false;
  auto refused = Server::start(c, ToolHost{}, none);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("--allow-plain-http"), std::string::npos) << refused.error();
  c.options.tlsCert = "/nonexistent/cert.pem";
  c.options.tlsKey = "/nonexistent/key.pem";
  auto badTls = Server::start(c, ToolHost{}, none);
  ASSERT_FALSE(badTls);
  EXPECT_NE(badTls.error().find("--tls-cert /nonexistent/cert.pem"), std::string::npos) << badTls.error();
}

}  // namespace
}  // namespace deskrelay::http

namespace deskrelay::http {
namespace {

// A stop that comes before the accept loop (a signal at start-up) still ends run().
TEST(HttpServerStart, StopBeforeRunStillEndsIt) {
  ServerConfig c;
  c.options.port = 0;
  c.log = false;
  auto s = Server::start(c, ToolHost{}, [](std::function<bool()>) {
    return std::unique_ptr<helpdesk::Transport>();
  });
  ASSERT_TRUE(s) << s.error();
  (*s)->stop();
  (*s)->run();
  SUCCEED();
}

}  // namespace
}  // namespace deskrelay::http

namespace deskrelay::http {
namespace {

void sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close before taking it all
    at += static_cast<size_t>(n);
  }
}

// Sends `bytes` on a fresh connection; all that comes back until the close.
std::string exchange(int port, const std::string& bytes) {
  const int fd = connectTo(port);
  if (fd < 0) return "(no connection)";
  sendAll(fd, bytes);
  std::string got = readToClose(fd, std::chrono::seconds(30));
  close(fd);
  return got;
}

size_t answers(const std::string& got) {
  size_t n = 0;
  for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

const std::string kAuth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
const std::string kMcpHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth + "Content-Type: application/json\r\n";
const std::string kHidden = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(kList.size()) +
                            "\r\n\r\n" + kList;

std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST_F(HttpServer, FramingAndLimits) {
  start();
  std::string bigHead = kMcpHead;
  while (bigHead.size() <= kMaxHeadBytes) bigHead += "X-Filler: " + std::string(500, 'a') + "\r\n";
  std::string manyFields = kMcpHead;
  for (size_t i = 0; i < kMaxHeaderFields; ++i) manyFields += "X-" + std::to_string(i) + ": 1\r\n";
  std::string bigChunked = kMcpHead + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string piece(64 * 1024, ' ');
  for (size_t sent = 0; sent <= kMaxBodyBytes; sent += piece.size()) bigChunked += chunk(piece);
  bigChunked += "0\r\n\r\n";
  struct Case {
    std::string what;
    std::string bytes;
    std::string status;  // the one answer's status line
  } cases[] = {
      {"a head over 16 KiB", bigHead + "\r\n", "HTTP/1.1 431 "},
      {"over 100 fields", manyFields + "\r\n", "HTTP/1.1 431 "},
      {"a chunked body over 1 MiB", bigChunked + kHidden, "HTTP/1.1 413 "},
      {"two equal lengths", kMcpHead + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" + kHidden, "HTTP/1.1 400 "},
      {"two lengths", kMcpHead + "Content-Length: 0\r\nContent-Length: 47\r\n\r\n" + kList + kHidden, "HTTP/1.1 400 "},
      {"a length not a number", kMcpHead + "Content-Length: 4x\r\n\r\n" + kHidden, "HTTP/1.1 400 "},
      {"a length with chunked, a request hidden after the last chunk",
       kMcpHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden, "HTTP/1.1 400 "},
      {"chunked with a length", kMcpHead + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + kHidden,
       "HTTP/1.1 400 "},
      {"another coding", kMcpHead + "Transfer-Encoding: gzip\r\n\r\n" + kHidden, "HTTP/1.1 501 "},
      {"no Host", "POST /mcp HTTP/1.1\r\n" + kAuth + "Content-Length: 0\r\n\r\n" + kHidden, "HTTP/1.1 400 "},
      {"two Authorization headers",
       kMcpHead + "Authorization: Basic YWxpY2U6czNjcjN0\r\nConnection: close\r\nContent-Length: " +
           std::to_string(kList.size()) +
           "\r\n\r\n" + kList,
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    const std::string got = exchange(server_->port(), c.bytes);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.what << ": " << got.substr(0, 200);
    // Nothing after the refusal is read: the hidden request is never answered.
    EXPECT_EQ(answers(got), 1u) << c.what << ": " << got.substr(0, 400);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.what;
    // And the server still answers others.
    auto res = post(kList, bearer());
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 200) << c.what;
  }
  EXPECT_EQ(tools_.started, 0);
}

TEST_F(HttpServer, ChunkedAndPipelinedRequestsAreServed) {
  start();
  const std::string chunked = kMcpHead + "Transfer-Encoding: chunked\r\n\r\n" + chunk(kList.substr(0, 10)) +
                              chunk(kList.substr(10)) + "0\r\n\r\n";
  const std::string last = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const std::string got = exchange(server_->port(), chunked + kHidden + last);
  EXPECT_EQ(answers(got), 3u) << got;
  EXPECT_NE(got.find(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}]}})"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("ok")) << got;
}

TEST_F(HttpServer, HeadThatTricklesGets408) {
  start(1, 1, std::chrono::milliseconds(300));
  const int fd = connectTo(server_->port());
  ASSERT_GE(fd, 0);
  sendAll(fd, "POST /mcp HTTP/1.1\r\n");
  const std::string got = readToClose(fd, std::chrono::seconds(30));
  close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 408 ", 0), 0u) << got;
  // A connection that never sends a byte is let go without an answer.
  EXPECT_EQ(exchange(server_->port(), ""), "");
}

TEST_F(HttpServer, ConnectionLimits) {
  start(2, 2, std::chrono::seconds(30), [](ServerConfig& c) { c.options.maxConnections = 3; });
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connectTo(server_->port()));
  // Served, so surely counted.
  for (int fd : held) {
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char buf[256];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
  }
  // One more is closed at once, without an answer.
  EXPECT_EQ(exchange(server_->port(), "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
  close(held.back());
  held.pop_back();
  // Its place is free again once the server has seen it go.
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    got = exchange(server_->port(), "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  for (int fd : held) close(fd);
}

TEST_F(HttpServer, AtMost64ConnectionsFromOneAddress) {
  start();
  std::vector<int> held;
  for (size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char buf[256];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0) << i;
    held.push_back(fd);
  }
  EXPECT_EQ(exchange(server_->port(), "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
  for (int fd : held) close(fd);
}

TEST_F(HttpServer, CorsForAllowedOrigins) {
  start();
  const std::string preflight =
      "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://app.example\r\n"
      "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n";
  const std::string got = exchange(server_->port(), preflight);
  EXPECT_EQ(got.rfind("HTTP/1.1 204 ", 0), 0u) << got;
  for (const char* h : {"Access-Control-Allow-Origin: https://app.example\r\n",
                        "Access-Control-Allow-Methods: POST, OPTIONS\r\n",
                        "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, MCP-Protocol-Version, "
                        "Mcp-Method, Mcp-Name\r\n",
                        "Access-Control-Max-Age: 600\r\n", "Vary: Origin\r\n"}) {
    EXPECT_NE(got.find(h), std::string::npos) << h << got;
  }
  httplib::Request foreign;
  foreign.method = "OPTIONS";
  foreign.path = "/mcp";
  foreign.headers = {{"Origin", "https://evil.example"}};
  auto refused = client().send(foreign);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  httplib::Request bare;
  bare.method = "OPTIONS";
  bare.path = "/mcp";
  auto noOrigin = client().send(bare);
  ASSERT_TRUE(noOrigin);
  EXPECT_EQ(noOrigin->status, 405);

  for (const auto& headers : {bearer({{"Origin", "https://app.example"}}), httplib::Headers{{"Origin", "https://app.example"}}}) {
    auto res = post(kList, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "https://app.example") << res->status;
    EXPECT_EQ(res->get_header_value("Vary"), "Origin") << res->status;
  }
  auto plainCall = post(kList, bearer());
  ASSERT_TRUE(plainCall);
  EXPECT_FALSE(plainCall->has_header("Access-Control-Allow-Origin"));
}

TEST_F(HttpServer, AllowedHostFromASameHostProxy) {
  start(2, 2, std::chrono::seconds(30), [](ServerConfig& c) { c.options.allowHosts = {"MCP.example.com"}; });
  for (const char* host : {"mcp.example.com", "mcp.example.com:443"}) {
    auto res = post(kList, bearer({{"Host", host}}));
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
  }
  auto other = post(kList, bearer({{"Host", "evil.example"}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
}

TEST_F(HttpServer, RefusedBasicLoginsAre401ThenThrottled) {
  start();
  const std::string refuse =
      R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"t","arguments":{"refuse":1}}})";
  const httplib::Headers mallory = {{"Authorization", "Basic bWFsbG9yeTpndWVzcw=="}};  // mallory:guess
  for (int i = 0; i < 5; ++i) {
    auto res = post(refuse, mallory);
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 401) << i;
    EXPECT_EQ(res->get_header_value_count("WWW-Authenticate"), 2u);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body,
              R"({"jsonrpc":"2.0","id":"r","error":{"code":-32001,"message":"Unauthorized: the help desk refused the login"}})");
  }
  auto blocked = post(kCall, mallory);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 429);
  const int wait = std::atoi(blocked->get_header_value("Retry-After").c_str());
  EXPECT_GT(wait, 290);
  EXPECT_LE(wait, 300);
  EXPECT_EQ(blocked->body,
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32002,"message":"Too many refused logins: try again later"}})");
  EXPECT_EQ(tools_.refusedLogins, 5);  // the sixth never reached the help desk
  // Another name, and a bearer caller whose service login is refused, are not touched.
  auto alice = post(kCall, {{"Authorization", "Basic YWxpY2U6czNjcjN0"}});
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->status, 200);
  auto service = post(refuse, bearer());
  ASSERT_TRUE(service);
  EXPECT_EQ(service->status, 200);
}

TEST_F(HttpServer, StopAnswersRunningAndQueuedCalls) {
  metrics_.emplace(std::vector<std::string>{"t"}, "test");
  start(1, 2, std::chrono::seconds(30), [this](ServerConfig& c) { c.metrics = &*metrics_; });
  int running = -1;
  std::thread call([&] {
    auto res = post(kBlock, bearer());
    running = res ? res->status : -1;
  });
  ASSERT_TRUE(tools_.waitStarted(1));
  // Calls until one is refused as busy: each is either answered or counted
  // as queued, whichever comes first (asked every 5 ms for up to 30 s).
  std::vector<int> queued;
  std::string busy;
  for (int i = 0; i < 10 && busy.empty(); ++i) {
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    std::string req = rawPost(kCall);
    req.insert(req.find("\r\n") + 2, "Connection: close\r\n");
    sendAll(fd, req);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool answered = false, waiting = false;
    while (!answered && !waiting && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      answered = poll(&p, 1, 5) > 0;
      waiting = metrics_->callsQueued().value() > static_cast<int64_t>(queued.size());
    }
    if (!answered && !waiting) {
      ADD_FAILURE() << "call " << i << " neither answered nor queued";
      close(fd);
      break;
    }
    if (waiting) {
      queued.push_back(fd);
    } else {
      busy = readToClose(fd, std::chrono::seconds(30));
      close(fd);
    }
  }
  EXPECT_EQ(busy.rfind("HTTP/1.1 503 ", 0), 0u) << busy;
  EXPECT_EQ(queued.size(), 2u);
  server_->stop();
  // The port closes at once, though calls still run.
  EXPECT_TRUE(waitUntilRefused(server_->port()));
  tools_.release();
  runner_.join();
  call.join();
  EXPECT_EQ(running, 200);
  for (int fd : queued) {
    const std::string got = readToClose(fd, std::chrono::seconds(30));
    close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  }
  EXPECT_EQ(server_->cutCalls(), 0u);
}

TEST(HttpServerStart, AddressInUseIsRefusedNotShared) {
  auto none = [](std::function<bool()>) { return std::unique_ptr<helpdesk::Transport>(); };
  ServerConfig c;
  c.options.port = 0;
  c.log = false;
  auto first = Server::start(c, ToolHost{}, none);
  ASSERT_TRUE(first) << first.error();
  c.options.port = (*first)->port();
  auto second = Server::start(c, ToolHost{}, none);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "127.0.0.1:" + std::to_string(c.options.port) + " is already in use");
}

}  // namespace
}  // namespace deskrelay::http
