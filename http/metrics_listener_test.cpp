/*
 * Checks address parsing, then drives real listeners over loopback: routes, broken and stalled
 * requests, the connection limit, start errors, and a scrape by Prometheus where it is installed.
 * RawClient sends bytes untouched, so a test can break the framing, and Told lets a test wait for
 * lines that arrive on the listener's thread. The listeners under test take a port from the system
 * and are asked for it, so no fixed port has to be free. Metrics and Told are declared before the
 * listener, whose destructor joins the thread, so they outlive every use of them.
 */
#include "http/metrics_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "protocol/json.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace deskrelay::http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The scrape test asks for get_chamado by name, so it must be in this list: a tool not given to
// Metrics is counted as "_OTHER" and the query would find no series.
const std::vector<std::string> kTools = {"get_chamado", "search_chamados"};

TEST(MetricsAddress, Parse) {
  struct Case {
    std::string_view text;
    std::string host;  // empty: an error
    uint16_t port;
  } cases[] = {
      {"9464", "127.0.0.1", 9464},
      {"0.0.0.0:9464", "0.0.0.0", 9464},
      {"localhost:1", "127.0.0.1", 1},
      {"[::1]:65535", "::1", 65535},
      {"10.1.2.3:80", "10.1.2.3", 80},
      {"", "", 0},
      {"0", "", 0},
      {"65536", "", 0},
      {"-1", "", 0},
      {"+80", "", 0},
      {"80x", "", 0},
      {":9464", "", 0},
      {"example.com:9464", "", 0},
      {"::1:9464", "", 0},  // IPv6 needs brackets
      {"[::1]", "", 0},
      {"[::1:9464", "", 0},
      {"[1.2.3.4]:9464", "", 0},
      {"1.2.3.4:", "", 0},
  };
  for (const auto& c : cases) {
    const auto r = parseListenAddress(c.text);
    if (c.host.empty()) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().rfind("metrics address \"" + std::string(c.text) + "\": ", 0), 0u) << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->host, c.host) << c.text;
      EXPECT_EQ(r->port, c.port) << c.text;
    }
  }
}

// A raw loopback client: what the test sends goes as it is, and every read
// is bounded by `deadline`.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(deskrelay::testing::connectTo(port)), connected_(fd_ >= 0) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view s) {
    while (!s.empty()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error; a SIGPIPE would end the whole test program.
      const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until the peer closes (true) or the time is up (false).
  bool readToEnd(std::string& out, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline test above, which is the one
      // place that gives up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[16384];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      // A reset counts as closed: the kernel sends one when a socket is closed with bytes still
      // unread, which can happen when the listener gives up on an over-long head.
      if (n < 0) return errno == ECONNRESET;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads one whole response (Beast parses it); nothing when the
  // connection ends first or the time is up.
  std::optional<bhttp::response<bhttp::string_body>> readResponse(bool head = false,
                                                                  std::chrono::milliseconds limit = 20s) {
    bhttp::response_parser<bhttp::string_body> parser;
    // The answer to a HEAD announces a length but carries no body; without skip() the parser would
    // wait for bytes that never come.
    parser.skip(head);
    parser.eager(true);
    parser.body_limit(64u << 20);
    const auto deadline = Clock::now() + limit;
    while (!parser.is_done()) {
      if (!pending_.empty()) {
        boost::beast::error_code ec;
        const size_t used = parser.put(boost::asio::buffer(pending_), ec);
        // need_more only says that the head is not whole yet. The bytes not used stay in pending_,
        // to be offered again together with what the next recv() adds.
        if (ec == bhttp::error::need_more) ec = {};
        if (ec) return std::nullopt;
        pending_.erase(0, used);
        if (parser.is_done()) break;
        // Some bytes were taken, so the rest is tried before the socket is read. With none taken,
        // only new bytes can help, and the code goes on to poll.
        if (used > 0) continue;
      }
      // The parser wants more than is here.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[16384];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        boost::beast::error_code ec;
        // The end of the connection completes a response that has no announced length; one cut
        // short gives an error here and counts as no response.
        parser.put_eof(ec);
        if (ec || !parser.is_done()) return std::nullopt;
        break;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
    return parser.release();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet parsed. They outlive a readResponse() call, so the start of a next
  // response on the same connection is not lost.
  std::string pending_;
};

// `extra` holds whole header lines, each with its own line end; the last "\r\n" written here is
// the blank line that ends the head.
std::string get(std::string_view target, std::string_view method = "GET", std::string_view extra = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extra) + "\r\n";
}

// The lines `say` was told, to wait for.
struct Told {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // The callback keeps a pointer to this object, so a Told must outlive the listener it is given
  // to.
  MetricsListener::Say say() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    // `n` is the total since the start, not the number of new lines. The predicate is tested
    // before waiting, so a line told earlier is not missed.
    return cv.wait_for(lock, 20s, [&] { return lines.size() >= n; });
  }
};

TEST(MetricsListener, ServesOnlyGetMetrics) {
  Metrics m(kTools, "9.9.9");
  // Recorded by hand as the only response. Both GETs below expect a count of exactly 1, which also
  // shows that the listener does not count its own answers.
  m.httpResponse(200);
  Told told;
  auto l = MetricsListener::start({}, m, told.say());
  ASSERT_TRUE(l.has_value()) << l.error();
  const uint16_t port = (*l)->port();
  ASSERT_NE(port, 0);

  RawClient c(port);
  ASSERT_TRUE(c.connected());
  struct Case {
    std::string request;
    unsigned status;
    bool head;
  } cases[] = {
      {get("/metrics"), 200, false},
      {get("/metrics?x=1"), 200, false},
      {get("/metrics", "HEAD"), 200, true},
      {get("/"), 404, false},
      {get("/metrics/"), 404, false},
      {get("/healthz"), 404, false},
      {get("/metrics", "POST", "Content-Length: 0\r\n"), 405, false},
      {get("/metrics", "DELETE"), 405, false},
      {get("/other", "POST", "Content-Length: 0\r\n"), 404, false},
  };
  // All on one kept-alive connection, as Prometheus scrapes.
  for (const auto& cs : cases) {
    ASSERT_TRUE(c.send(cs.request));
    auto r = c.readResponse(cs.head);
    ASSERT_TRUE(r.has_value()) << cs.request;
    EXPECT_EQ(r->result_int(), cs.status) << cs.request;
    if (cs.status == 200) {
      EXPECT_EQ((*r)[bhttp::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
      if (!cs.head) {
        EXPECT_NE(r->body().find("deskrelay_build_info{version=\"9.9.9\"} 1\n"), std::string::npos);
        EXPECT_NE(r->body().find("deskrelay_http_responses_total{code=\"200\"} 1\n"), std::string::npos);
      } else {
        // The body is skipped for a HEAD, so the announced length is all there is to look at: 0
        // would mean it was taken after the body was cleared.
        EXPECT_NE((*r)[bhttp::field::content_length], "0");
      }
    }
    if (cs.status == 405) {
      EXPECT_EQ((*r)[bhttp::field::allow], "GET, HEAD");
    }
  }
  // The 404 and 405 answers are ordinary ones: only what goes through tell() is counted.
  EXPECT_EQ((*l)->failures(), 0u);
}

TEST(MetricsListener, BrokenRequestsAreAnsweredOrDroppedAndTold) {
  Metrics m(kTools, "1");
  Told told;
  ListenerLimits limits;
  limits.timeout = 300ms;  // short, for the stalled client
  auto l = MetricsListener::start({}, m, told.say(), limits);
  ASSERT_TRUE(l.has_value()) << l.error();
  const uint16_t port = (*l)->port();
  struct Case {
    std::string name;
    std::string bytes;
    std::string wantStart;  // what the answer starts with; empty: none, just closed
    std::string told;       // a piece of the line told
  } cases[] = {
      {"head over 8 KiB", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400", "bad request"},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400", "bad request"},
      {"a body on GET", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400",
       "bad request"},
      {"stalled head", "GET /metrics HTTP/1.1\r\nHost: x\r\n", "", "not whole within the time limit"},
  };
  size_t expectTold = 0;
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.connected()) << c.name;
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    std::string got;
    EXPECT_TRUE(client.readToEnd(got)) << c.name << ": the listener must close the connection";
    if (c.wantStart.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_EQ(got.rfind(c.wantStart, 0), 0u) << c.name << ": " << got.substr(0, 80);
    }
    ++expectTold;
    // The client can see the connection close before the listener's thread has told the line,
    // above all on a timeout, so the test must wait. Lines add up over the cases, so the third
    // case waits for 3 and finds its own at the back.
    ASSERT_TRUE(told.waitFor(expectTold)) << c.name;
    std::lock_guard lock(told.mu);
    EXPECT_NE(told.lines.back().find(c.told), std::string::npos) << c.name << ": " << told.lines.back();
  }
  EXPECT_EQ((*l)->failures(), expectTold);

  // An idle connection let go at its time limit is no failure.
  {
    // Sends nothing, so at the time limit the parser has seen no byte and the buffer is empty,
    // which is how onRead() tells an idle connection from a stalled request.
    RawClient idle(port);
    std::string got;
    EXPECT_TRUE(idle.readToEnd(got));
    EXPECT_EQ(got, "");
  }
  // The listener still serves.
  RawClient after(port);
  ASSERT_TRUE(after.send(get("/metrics")));
  auto r = after.readResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result_int(), 200u);
  EXPECT_EQ((*l)->failures(), expectTold);
}

TEST(MetricsListener, ConnectionsOverTheLimitAreClosed) {
  Metrics m(kTools, "1");
  Told told;
  ListenerLimits limits;
  limits.connections = 2;
  auto l = MetricsListener::start({}, m, told.say(), limits);
  ASSERT_TRUE(l.has_value()) << l.error();
  RawClient a((*l)->port()), b((*l)->port());
  // Both are served before the third comes, so both are counted open.
  for (RawClient* c : {&a, &b}) {
    // An answer proves that the listener has accepted the connection, which a finished connect()
    // does not: the kernel completes that on its own.
    ASSERT_TRUE(c->send(get("/metrics")));
    ASSERT_TRUE(c->readResponse().has_value());
  }
  RawClient third((*l)->port());
  std::string got;
  EXPECT_TRUE(third.readToEnd(got));
  EXPECT_EQ(got, "");
  ASSERT_TRUE(told.waitFor(1));
  EXPECT_NE(told.lines[0].find("2 connections open"), std::string::npos) << told.lines[0];
}

TEST(MetricsListener, StartErrors) {
  Metrics m(kTools, "1");
  auto first = MetricsListener::start({}, m);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The first listener still holds the port, so this start must fail, and the whole message is
  // compared, with the address in front of the system's text.
  auto second = MetricsListener::start({.host = "127.0.0.1", .port = (*first)->port()}, m);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "metrics listener on 127.0.0.1:" + std::to_string((*first)->port()) +
                                ": Address already in use");
  auto bad = MetricsListener::start({.host = "not-an-address", .port = 0}, m);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("not an IP address"), std::string::npos);
  // Stopping twice, then the destructor, is fine; the port is closed.
  const uint16_t port = (*first)->port();
  (*first)->stop();
  (*first)->stop();
  // With the listening socket closed, the connect itself is refused, so no descriptor is obtained.
  RawClient late(port);
  EXPECT_FALSE(late.connected());
}

// ---------------------------------------------------------------------------
// A real Prometheus scrapes the listener.

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum() must not get a negative value, and c >> 4 must stay
  // within 0 to 15 to index kHex. For example '{' is 0x7B and becomes "%7B".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The one value of an instant query's answer, or nothing (no series yet,
// or not an answer).
std::optional<std::string> queryValue(uint16_t port, std::string_view promql) {
  RawClient c(port);
  if (!c.connected()) return std::nullopt;
  if (!c.send("GET /api/v1/query?query=" + percentEncode(promql) +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    return std::nullopt;
  auto r = c.readResponse(false, 10s);
  if (!r || r->result_int() != 200) return std::nullopt;
  const std::string body = r->body();
  const auto doc = protocol::json::Document::parse(body);
  if (!doc) return std::nullopt;
  auto member = [](protocol::json::Value v, std::string_view name) {
    for (auto c = v.first(); c.valid(); c = c.next())
      if (c.name() == name) return c;
    return protocol::json::Value();
  };
  const auto data = member(doc->root(), "data");
  if (!data.valid()) return std::nullopt;
  const auto result = member(data, "result");
  // An empty result means that no scrape is stored yet, and more than one series would leave no
  // single value to return.
  if (!result.valid() || result.size() != 1) return std::nullopt;
  const auto value = member(result.first(), "value");
  if (!value.valid() || value.size() != 2) return std::nullopt;
  // An instant sample is a pair of time and value, with the value as a string: from
  // [1700000000.5,"7"] the second element gives "7".
  return std::string(value.first().next().text());
}

class Prometheus {
 public:
  Prometheus(const std::filesystem::path& dir, uint16_t port, uint16_t target) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the process below reads it.
    std::ofstream(dir / "prometheus.yml") << "global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  scrape_timeout: 1s\n"
                                             "scrape_configs:\n"
                                             "  - job_name: deskrelay\n"
                                             "    static_configs:\n"
                                             "      - targets: ['127.0.0.1:"
                                          << target << "']\n";
    const std::string bin = deskrelay::testing::findProgram("prometheus");
    const std::vector<std::string> args = {bin,
                                           "--config.file=" + (dir / "prometheus.yml").string(),
                                           "--storage.tsdb.path=" + (dir / "data").string(),
                                           "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                           "--log.level=warn"};
    std::string why;
    proc_ = deskrelay::testing::Process::start(
        {args, {}, deskrelay::testing::Stream::null(), deskrelay::testing::Stream::null(),
         deskrelay::testing::Stream::capture()},
        &why);
  }
  ~Prometheus() {
    if (proc_) proc_->stop(Clock::now() + 10s);  // then it is killed
  }
  bool started() const { return proc_ != nullptr; }
  bool running() { return proc_ && proc_->running(); }
  std::string log() const { return proc_ ? proc_->captured() : ""; }

 private:
  std::unique_ptr<deskrelay::testing::Process> proc_;
};

TEST(MetricsListener, PrometheusScrapesTheCallCount) {
  if (deskrelay::testing::findProgram("prometheus").empty()) {
    GTEST_SKIP() << "prometheus not installed (Debian package prometheus)";
  }
  Metrics m(kTools, "1.0.0");
  constexpr int kCalls = 5, kLists = 2;
  // All operations are recorded before the listener starts, so the first scrape stored already
  // holds the final counts: 5 calls and 2 lists.
  for (int i = 0; i < kCalls; ++i)
    m.operationDone({.method = "tools/call", .tool = "get_chamado", .protocolVersion = "2025-06-18"},
                    std::chrono::milliseconds(10 * i));
  for (int i = 0; i < kLists; ++i)
    m.operationDone({.method = "tools/list", .protocolVersion = "2025-06-18"}, 1ms);
  auto l = MetricsListener::start({}, m);
  ASSERT_TRUE(l.has_value()) << l.error();

  // The process id keeps test runs at the same time apart; the directory is cleared first in case
  // an earlier process with that id left one.
  const auto dir = std::filesystem::temp_directory_path() / ("deskrelay-prometheus-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto promPort = static_cast<uint16_t>(deskrelay::testing::freeLoopbackPort());
  std::optional<std::string> total, calls;
  std::string log;
  {
    // Lives in its own block so that the process is stopped before its data directory is removed.
    Prometheus prom(dir, promPort, (*l)->port());
    ASSERT_TRUE(prom.started());
    // Until the first scrape is stored: bounded at 60 s.
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && prom.running()) {
      // Has no value until a scrape is stored, so the first value ends the loop. The loop also
      // ends when the process exits, rather than using up the 60 s.
      total = queryValue(promPort, "sum(mcp_server_operation_duration_seconds_count)");
      if (total) break;
      std::this_thread::sleep_for(200ms);
    }
    // Asked once, with no loop: the scrape that gave the total brought this series as well. All
    // three labels are named, so just the successful calls of this one tool match.
    calls = queryValue(promPort, "mcp_server_operation_duration_seconds_count{mcp_method_name=\"tools/call\","
                                 "gen_ai_tool_name=\"get_chamado\",error_type=\"\"}");
    // Copied while the process object exists, because the checks that print it come after the
    // block.
    log = prom.log();
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(total.has_value()) << "no scrape stored; prometheus said:\n" << log;
  // 5 calls and 2 lists make 7, summed over the series of both methods.
  EXPECT_EQ(*total, std::to_string(kCalls + kLists));
  EXPECT_EQ(calls, std::to_string(kCalls));
  EXPECT_EQ((*l)->failures(), 0u);
}

}  // namespace
}  // namespace deskrelay::http
