// deskrelay --http against hostile and careless clients, over raw loopback
// sockets so that every byte on the wire is the test's own choice: floods,
// ambiguous framing, smuggled requests, slow and idle connections, a rival
// on the port, bursts, refused logins, proxies, browsers and a stop while
// calls run. Each attack comes with the answer it must get, and those that
// hold connections with a valid call that must be answered meanwhile.
//
// The simulator runs with --verbose, its standard error captured: its one
// line per request tells whether a login reached the help desk, and its line
// as a fault mode holds a request that a call is under way there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/run.h"


namespace deskrelay {
namespace {

namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kToken[] = "hostile-token-8c1e0f6a2b7d4e93a5f1";
constexpr char kTicket[] = "1081120";
constexpr size_t kMiB = 1024 * 1024;
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr char kPong[] = R"({"jsonrpc":"2.0","id":1,"result":{}})";

size_t countOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// --- processes ---------------------------------------------------------------------

std::string tempDir() {
  static const std::string dir = testing::makeTempDir("/tmp/hostile-http");
  return dir;
}

// The simulator, one log line per request on standard error, captured.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args = {}) : sim_(verbose(std::move(args)), testing::Stream::capture()) {}
  const std::string& url() const { return sim_.url; }
  int port() const { return sim_.port(); }
  // Logins that reached it, refused or not, once there are at least
  // `atLeast` (or 30 s have passed): its line for a request is written before
  // the answer goes, but read here a moment later.
  size_t logins(size_t atLeast) const {
    const auto count = [](std::string_view log) { return countOf(std::string(log), "helpdesk-sim: login -> "); };
    if (!sim_.process) return 0;
    sim_.process->waitForCaptured([&](std::string_view log) { return count(log) >= atLeast; },
                                  Clock::now() + seconds(30));
    return count(sim_.process->captured());
  }
  // Waits until its log holds `line`.
  bool logged(std::string_view line) const {
    return sim_.process && sim_.process->waitForCaptured(line, Clock::now() + seconds(30));
  }
  // Waits until a fault mode holds `n` requests at once, or has held them.
  bool waitHolding(size_t n, milliseconds limit) const {
    return sim_.process && sim_.process->waitForCaptured(
                               [n](std::string_view log) { return countOf(std::string(log), " held for ") >= n; },
                               Clock::now() + limit);
  }

 private:
  static std::vector<std::string> verbose(std::vector<std::string> args) {
    args.push_back("--verbose");
    return args;
  }
  testing::Simulator sim_;
};

// --- raw connections ---------------------------------------------------------------------

// One answer as read off the wire. `after` holds whatever came after it on
// the same connection: a second answer to a request that should never have
// been read.
struct Reply {
  bool complete = false;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool closed = false;
  std::string after;
  std::string problem;

  std::string header(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (lower(n) == lower(std::string(name))) return v;
    }
    return "";
  }
  // A field `name` whose value is `value`; a `value` ending in ", *" also
  // takes the value followed by parameters of its own (", charset=...").
  bool has(std::string_view name, std::string_view value) const {
    const bool open = value.ends_with(", *");
    const std::string_view stem = open ? value.substr(0, value.size() - 3) : value;
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) {
      if (lower(f.first) != lower(std::string(name))) return false;
      return f.second == stem || (open && f.second.rfind(std::string(stem) + ", ", 0) == 0);
    });
  }
  size_t count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(fields.begin(), fields.end(), [&](const auto& f) {
      return lower(f.first) == lower(std::string(name));
    }));
  }
  std::string describe() const {
    if (!complete) return "no whole answer (" + problem + ")";
    std::string s = "HTTP " + std::to_string(status);
    for (const auto& [n, v] : fields) s += ", " + n + ": " + v;
    s += ", body " + (body.size() > 300 ? body.substr(0, 300) + "..." : body);
    s += closed ? ", then closed" : ", connection left open";
    if (!after.empty()) s += ", then more: " + after.substr(0, 120);
    return s;
  }
};

// Feeds received bytes to Beast's response parser; what follows a whole
// answer is kept apart.
class ReplyReader {
 public:
  ReplyReader() {
    parser_.eager(true);
    parser_.header_limit(1 << 20);
    parser_.body_limit(64 * kMiB);
  }
  void feed(const char* data, size_t n, Reply& r) {
    if (done_ || failed_) {
      r.after.append(data, n);
      return;
    }
    pending_.append(data, n);
    while (!pending_.empty()) {
      boost::beast::error_code ec;
      const size_t used = parser_.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
      pending_.erase(0, used);
      if (ec == bhttp::error::need_more) break;
      if (ec) {
        failed_ = true;
        r.problem = "unparsable answer: " + ec.message();
        r.after = std::move(pending_);
        pending_.clear();
        return;
      }
      if (parser_.is_done()) {
        finish(r);
        r.after = std::move(pending_);
        pending_.clear();
        return;
      }
      if (used == 0) break;
    }
  }
  void eof(Reply& r) {
    r.closed = true;
    if (done_ || failed_) return;
    boost::beast::error_code ec;
    if (parser_.is_header_done()) parser_.put_eof(ec);
    if (!ec && parser_.is_done()) {
      finish(r);
    } else {
      r.problem = "closed after " + std::to_string(pending_.size()) + " unparsed bytes" +
                  (parser_.is_header_done() ? " and a head" : "");
    }
  }
  bool settled() const { return done_ || failed_; }

 private:
  void finish(Reply& r) {
    done_ = true;
    const auto& m = parser_.get();
    r.complete = true;
    r.status = static_cast<int>(m.result_int());
    for (const auto& f : m) r.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = m.body();
  }
  bhttp::response_parser<bhttp::string_body> parser_;
  std::string pending_;
  bool done_ = false, failed_ = false;
};

// A plain TCP connection to 127.0.0.1:port from `source` (any 127.0.0.0/8
// address, so that many connections need not share one client address).
class Conn {
 public:
  explicit Conn(int port, const std::string& source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Conn& operator=(Conn&&) = delete;
  Conn(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends `bytes` while reading, so that an answer that comes before the
  // whole request is read is not missed; sending stops when the server stops
  // reading. Returns once an answer is whole, then waits up to `closeWait`
  // for the server to close.
  Reply exchange(std::string_view bytes, milliseconds answerWait, milliseconds closeWait = milliseconds(0)) {
    return run(bytes, answerWait, closeWait, milliseconds(0), {});
  }

  // The same, one byte every `interval`; `midway` runs once after two bytes.
  Reply trickle(std::string_view bytes, milliseconds interval, milliseconds answerWait, milliseconds closeWait,
                const std::function<void()>& midway) {
    return run(bytes, answerWait, closeWait, interval, midway);
  }

  // Whether the server closed this connection without a byte within `limit`.
  bool closedSilently(milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char c;
      const ssize_t n = recv(fd_, &c, 1, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
      if (n > 0) return false;
    }
    return false;
  }

 private:
  Reply run(std::string_view bytes, milliseconds answerWait, milliseconds closeWait, milliseconds interval,
            const std::function<void()>& midway) {
    Reply r;
    if (fd_ < 0) {
      r.problem = "could not connect";
      return r;
    }
    ReplyReader reader;
    size_t sent = 0;
    bool sending = true, midwayDone = !midway;
    const auto deadline = Clock::now() + answerWait;
    std::optional<Clock::time_point> closeBy;
    auto nextByte = Clock::now();
    std::vector<char> buf(64 * 1024);
    while (true) {
      const auto now = Clock::now();
      if (reader.settled() && !closeBy) closeBy = now + closeWait;
      const auto until = closeBy ? *closeBy : deadline;
      if (now >= until) {
        if (!reader.settled()) r.problem = "no whole answer in " + std::to_string(answerWait.count()) + " ms";
        break;
      }
      const bool more = sending && sent < bytes.size();
      bool writeNow = more && (interval.count() == 0 || now >= nextByte);
      pollfd p{fd_, static_cast<short>(POLLIN | (writeNow ? POLLOUT : 0)), 0};
      auto wait = until;
      if (more && interval.count() > 0 && !writeNow) wait = std::min(wait, nextByte);
      const auto ms = std::chrono::duration_cast<milliseconds>(wait - now).count();
      if (poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1000))) < 0 && errno != EINTR) break;
      if (p.revents & POLLOUT) {
        const size_t step = interval.count() > 0 ? 1 : std::min<size_t>(bytes.size() - sent, 256 * 1024);
        const ssize_t n = send(fd_, bytes.data() + sent, step, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          nextByte = Clock::now() + interval;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          sending = false;  // the server stopped reading; its answer may still come
        }
        if (!midwayDone && sent >= 2) {
          midwayDone = true;
          midway();
        }
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) {
          reader.feed(buf.data(), static_cast<size_t>(n), r);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          reader.eof(r);
          break;
        }
      }
    }
    return r;
  }
  int fd_ = -1;
};

// --- requests -------------------------------------------------------------------------

std::string bearerLine() { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }

std::string basicLine(const std::string& user, const std::string& pass) {
  const auto h = httplib::make_basic_authentication_header(user, pass);
  return h.first + ": " + h.second + "\r\n";
}

// POST /mcp with a Content-Length body; `lines` are further header lines.
std::string post(const std::string& body, const std::string& lines = bearerLine(),
                 const std::string& host = "127.0.0.1") {
  return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + lines +
         "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string callBody(long long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_chamado","arguments":{"numero":")" + kTicket + R"("}}})";
}

const std::string kHealthz = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// `body` split into chunks of at most 64 KiB, the last chunk included.
std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 64 * 1024) {
    const size_t n = std::min<size_t>(64 * 1024, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A ping padded with blanks to exactly `size` bytes: still a valid body.
std::string paddedPing(size_t size) {
  std::string s = kPing;
  s.resize(size, ' ');
  return s;
}

bool isTicketAnswer(const Reply& r, long long id) {
  return r.complete && r.status == 200 &&
         r.body.find(std::string("# Chamado #") + kTicket) != std::string::npos &&
         r.body.find("\"isError\":true") == std::string::npos &&
         r.body.rfind(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",", 0) == 0;
}

// "" when /healthz and a get_chamado with the bearer token are both answered
// with what they should be; otherwise what went wrong.
std::string validCallsProblem(int port, const std::string& host = "127.0.0.1") {
  Conn h(port);
  const Reply health = h.exchange("GET /healthz HTTP/1.1\r\nHost: " + host + "\r\n\r\n", seconds(30));
  if (!health.complete || health.status != 200 || health.body != "ok") return "/healthz: " + health.describe();
  Conn c(port);
  const Reply call = c.exchange(post(callBody(7), bearerLine(), host), seconds(60));
  if (!isTicketAnswer(call, 7)) return "get_chamado: " + call.describe();
  return "";
}

// --- deskrelay ------------------------------------------------------------------------

std::string tokensFile() {
  static const std::string path = [] {
    const std::string p = tempDir() + "/tokens";
    std::ofstream(p) << kToken << "\n";
    chmod(p.c_str(), 0600);
    return p;
  }();
  return path;
}

std::vector<std::string> deskEnv(const std::string& url, const std::vector<std::string>& extra = {}) {
  auto e = testing::helpDeskEnv(url, testing::loopbackOnlyEnv());
  e.push_back("DESKRELAY_HTTP_TOKENS_FILE=" + tokensFile());
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

// deskrelay --http 127.0.0.1:PORT (a free port unless given) with `args`,
// its standard error captured.
class Desk {
 public:
  Desk(const std::vector<std::string>& args, const std::vector<std::string>& env, int port = 0)
      : port_(port != 0 ? port : testing::freeLoopbackPort()) {
    std::vector<std::string> argv = {testing::deskrelayBinary(), "--http", "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    proc_ = testing::Process::start({argv, env, testing::Stream::null(), testing::Stream::null(),
                                     testing::Stream::capture()},
                                    &why);
    if (!proc_) ADD_FAILURE() << why;
  }
  // Waits until it says it listens and /healthz answers 200; false if the
  // process ended first.
  bool ready() {
    if (!proc_ || !proc_->waitForCaptured("deskrelay: listening on ", Clock::now() + seconds(30))) return false;
    Conn c(port_);
    return c.ok() && c.exchange(kHealthz, seconds(5)).status == 200;
  }
  int port() const { return port_; }
  std::string err() const { return proc_ ? proc_->captured() : ""; }
  testing::Process& proc() { return *proc_; }
  // Why it is not serving, for a failure message.
  std::string notStarted() const { return "deskrelay --http did not start; its standard error:\n" + err(); }

 private:
  int port_;
  std::unique_ptr<testing::Process> proc_;
};

// --- expectations ---------------------------------------------------------------------

enum class After { Open, Closed, Any };

struct Expect {
  explicit Expect(int s, After a = After::Any) : status(s), after(a) {}
  Expect& with(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Expect& withBody(std::string b) {
    body = std::move(b);
    return *this;
  }
  int status;
  After after;
  std::vector<std::pair<std::string, std::string>> headers;  // exact values; "*": present
  std::optional<std::string> body;
};

Expect withHeaders(Expect e, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [n, v] : headers) e.with(n, v);
  return e;
}

// "" when `r` is what `e` says, otherwise what differs.
std::string mismatch(const Reply& r, const Expect& e) {
  if (!r.complete) return r.describe();
  std::string why;
  if (r.status != e.status) why += "status " + std::to_string(r.status) + ", expected " + std::to_string(e.status) + "; ";
  for (const auto& [name, value] : e.headers) {
    if (value == "*" ? r.count(name) == 0 : !r.has(name, value)) why += "no \"" + name + ": " + value + "\"; ";
  }
  if (e.body && r.body != *e.body) why += "body differs, expected " + *e.body + "; ";
  if (!r.after.empty()) why += "a second answer came on the connection; ";
  if (e.after == After::Closed && !r.closed) why += "connection not closed after the answer; ";
  if (e.after == After::Open && r.closed) why += "connection closed after the answer; ";
  if (why.empty()) return "";
  return why + "got " + r.describe();
}

class HostileHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(tempDir().empty());
    // Hundreds of held connections, each an open file here.
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < std::min<rlim_t>(l.rlim_max, 8192)) {
      l.rlim_cur = std::min<rlim_t>(l.rlim_max, 8192);
      setrlimit(RLIMIT_NOFILE, &l);
    }
  }
};

// --- framing and limits ---------------------------------------------------------------

struct Row {
  std::string what;
  std::string bytes;
  Expect expect;
  bool trickle = false;  // one byte a second, with valid calls made meanwhile
};

std::vector<Row> framingRows() {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearerLine() +
                           "Content-Type: application/json\r\n";
  // A head with `fields` header lines in all (Host, Authorization,
  // Content-Type, Content-Length and fillers).
  auto withFields = [&](size_t fields) {
    std::string h = head;
    for (size_t i = 4; i < fields; ++i) h += "X-F" + std::to_string(i) + ": v\r\n";
    return h + "Content-Length: " + std::to_string(std::strlen(kPing)) + "\r\n\r\n" + kPing;
  };
  // A head of exactly `bytes`, blank line included, in lines of at most 4 KiB
  // (as large cookies come), so that only the whole head's size counts.
  auto withHeadBytes = [&](size_t bytes) {
    std::string h = head + "Content-Length: " + std::to_string(std::strlen(kPing)) + "\r\n";
    for (int i = 0; h.size() + 2 < bytes; ++i) {
      const std::string name = "X-Pad" + std::to_string(i) + ": ";
      const size_t room = bytes - 2 - h.size();
      // Never leave less than a whole short line for the next round.
      const size_t line = room <= 4096 ? room : std::min<size_t>(4000, room - 64);
      h += name + std::string(line - name.size() - 2, 'a') + "\r\n";
    }
    return h + "\r\n" + kPing;
  };
  std::string flood = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  flood.reserve(4 * kMiB + 64);
  while (flood.size() < 4 * kMiB) flood += "a: b\r\n";
  flood += "\r\n";
  const std::string hidden = kHealthz;
  const Expect pong = Expect(200, After::Open).withBody(kPong);
  auto refused = [](int status) { return Expect(status, After::Closed); };
  return {
      {"a valid ping (control)", post(kPing), pong},
      {"a head of 15 KiB (under the limit)", withHeadBytes(15 * 1024), pong},
      {"a head of 17 KiB", withHeadBytes(17 * 1024), refused(431)},
      {"a 4 MiB head of tiny headers", flood, refused(431)},
      {"100 header fields (the limit)", withFields(100), pong},
      {"101 header fields", withFields(101), refused(431)},
      {"two different Content-Length, a request smuggled in the body",
       head + "Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
       refused(400)},
      {"two equal Content-Length",
       head + "Content-Length: 40\r\nContent-Length: 40\r\n\r\n" + kPing, refused(400)},
      {"a non-numeric Content-Length", head + "Content-Length: 4O\r\n\r\n" + kPing, refused(400)},
      {"Content-Length and chunked, a request hidden after the last chunk",
       head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, refused(400)},
      {"Transfer-Encoding: gzip", head + "Transfer-Encoding: gzip\r\n\r\n", refused(501)},
      {"Transfer-Encoding: gzip, chunked",
       head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(kPing), refused(501)},
      {"a chunked body of exactly 1 MiB",
       head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(paddedPing(kMiB)), pong},
      {"a chunked body of 1 MiB + 1",
       head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(paddedPing(kMiB + 1)), refused(413)},
      {"a Content-Length body of 1 MiB + 1", post(paddedPing(kMiB + 1)), refused(413)},
      {"no Host",
       "POST /mcp HTTP/1.1\r\n" + bearerLine() + "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n" +
           kPing,
       Expect(400)},
      {"two Authorization headers", post(kPing, bearerLine() + basicLine("demo", "demo")), Expect(400)},
      {"a head trickled one byte a second", kHealthz, refused(408), true},
  };
}

TEST_F(HostileHttp, EachAttackGetsItsAnswer) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  Desk d({}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  const auto rows = framingRows();
  std::vector<Reply> replies(rows.size());
  std::vector<std::string> during(rows.size());
  std::vector<std::thread> threads;
  // Rows run side by side: the slow one waits out the head's time limit.
  for (size_t i = 0; i < rows.size(); ++i) {
    threads.emplace_back([&, i] {
      Conn c(d.port());
      const Row& row = rows[i];
      const milliseconds closeWait = row.expect.after == After::Closed ? seconds(5) : milliseconds(0);
      if (row.trickle) {
        replies[i] = c.trickle(row.bytes, seconds(1), seconds(25), closeWait,
                               [&] { during[i] = validCallsProblem(d.port()); });
      } else {
        replies[i] = c.exchange(row.bytes, seconds(30), closeWait);
      }
      // A connection that must stay open must also still serve.
      if (row.expect.after == After::Open && replies[i].complete && !replies[i].closed) {
        const Reply again = c.exchange(post(kPing), seconds(30));
        if (again.status != 200 || again.body != kPong) during[i] = "the next request on it: " + again.describe();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(mismatch(replies[i], rows[i].expect), "") << "row \"" << rows[i].what << "\"";
    EXPECT_EQ(during[i], "") << "row \"" << rows[i].what << "\": a valid call while it was on";
  }
  EXPECT_EQ(validCallsProblem(d.port()), "") << "after all rows";
}

// --- connections held -------------------------------------------------------------------

// `n` connections spread over client addresses 127.0.B.1, 127.0.B.2, ...,
// at most 50 on one, below the limit per address.
std::vector<Conn> connections(int port, int b, size_t n) {
  std::vector<Conn> out;
  for (size_t i = 0; i < n; ++i) {
    out.emplace_back(port, "127.0." + std::to_string(b) + "." + std::to_string(1 + i / 50));
  }
  return out;
}

TEST_F(HostileHttp, SlowAndIdleClientsDoNotSilenceTheServer) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  Desk d({"--workers", "2"}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  auto idle = connections(d.port(), 1, 300);
  auto slow = connections(d.port(), 2, 100);
  for (size_t i = 0; i < idle.size(); ++i) ASSERT_TRUE(idle[i].ok()) << "idle connection " << i;
  for (size_t i = 0; i < slow.size(); ++i) ASSERT_TRUE(slow[i].ok()) << "slow connection " << i;

  // One byte a second on each slow connection, until each is answered or
  // closed; the valid calls go in beside them after two bytes.
  std::vector<ReplyReader> readers(slow.size());
  std::vector<Reply> replies(slow.size());
  std::vector<bool> over(slow.size(), false);
  std::future<std::string> calls;
  const auto until = Clock::now() + seconds(25);
  std::vector<char> buf(4096);
  for (size_t sent = 0; Clock::now() < until; ++sent) {
    if (sent == 2) calls = std::async(std::launch::async, [&] { return validCallsProblem(d.port()); });
    for (size_t i = 0; i < slow.size(); ++i) {
      if (!over[i] && sent < kHealthz.size()) send(slow[i].fd(), &kHealthz[sent], 1, MSG_NOSIGNAL);
    }
    const auto second = Clock::now() + seconds(1);
    while (Clock::now() < second) {
      std::vector<pollfd> fds;
      std::vector<size_t> which;
      for (size_t i = 0; i < slow.size(); ++i) {
        if (over[i]) continue;
        fds.push_back({slow[i].fd(), POLLIN, 0});
        which.push_back(i);
      }
      if (fds.empty()) break;
      const auto ms = std::chrono::duration_cast<milliseconds>(second - Clock::now()).count();
      if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(ms, 0))) <= 0) break;
      for (size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const size_t i = which[k];
        const ssize_t n = recv(slow[i].fd(), buf.data(), buf.size(), 0);
        if (n > 0) {
          readers[i].feed(buf.data(), static_cast<size_t>(n), replies[i]);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          readers[i].eof(replies[i]);
          over[i] = true;
        }
      }
    }
    if (std::all_of(over.begin(), over.end(), [](bool b) { return b; })) break;
  }
  ASSERT_TRUE(calls.valid());
  EXPECT_EQ(calls.get(), "") << "valid calls while 300 idle and 100 byte-a-second connections were held";
  for (size_t i = 0; i < slow.size(); ++i) {
    if (!over[i] && !replies[i].complete) replies[i].problem = "neither answered nor closed in 25 s";
  }
  size_t right = 0;
  std::string first;
  for (size_t i = 0; i < slow.size(); ++i) {
    const std::string why = mismatch(replies[i], Expect(408, After::Closed));
    if (why.empty()) ++right;
    else if (first.empty()) first = why;
  }
  EXPECT_EQ(right, slow.size()) << "byte-a-second connections answered 408 and closed; the first other: " << first;
}

TEST_F(HostileHttp, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  {
    // At most 64 open from one client address; others are unaffected.
    Desk d({}, deskEnv(sim.url()));
    ASSERT_TRUE(d.ready()) << d.notStarted();
    std::vector<Conn> held;
    for (int i = 0; i < 64; ++i) held.emplace_back(d.port(), "127.0.3.1");
    Conn extra(d.port(), "127.0.3.1");
    ASSERT_TRUE(extra.ok());
    EXPECT_TRUE(extra.closedSilently(seconds(5))) << "the 65th connection from one address";
    EXPECT_EQ(validCallsProblem(d.port()), "") << "from another address meanwhile";
    // Once one of the 64 goes, that address may connect again.
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      Conn again(d.port(), "127.0.3.1");
      served = again.exchange(kHealthz, seconds(5)).status == 200;
      if (!served) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(served) << "a new connection once one of the 64 closed";
  }
  {
    // --max-connections: beyond it, accepted and closed at once.
    Desk d({"--max-connections", "16"}, deskEnv(sim.url()));
    ASSERT_TRUE(d.ready()) << d.notStarted();
    std::vector<Conn> held;
    for (int i = 0; i < 16; ++i) held.emplace_back(d.port(), "127.0.4." + std::to_string(1 + i));
    Conn extra(d.port(), "127.0.4.100");
    ASSERT_TRUE(extra.ok());
    EXPECT_TRUE(extra.closedSilently(seconds(5))) << "the 17th connection with --max-connections 16";
    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      served = validCallsProblem(d.port()).empty();
      if (!served) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(served) << "valid calls once the held connections closed";
  }
}

// --- the port ---------------------------------------------------------------------------

TEST_F(HostileHttp, ASecondServerOnTheSamePortIsRefused) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  Desk first({}, deskEnv(sim.url()));
  ASSERT_TRUE(first.ready()) << first.notStarted();
  const std::string where = "127.0.0.1:" + std::to_string(first.port());
  auto second = testing::runProcess({testing::deskrelayBinary(), "--http", where}, "", deskEnv(sim.url()),
                                    seconds(10));
  EXPECT_FALSE(second.timedOut) << "the second server kept running: " << second.err;
  EXPECT_EQ(second.exitCode, 1) << second.err;
  const auto lines = testing::splitLines(second.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: " + where + " is already in use"), lines.end())
      << second.err;
  EXPECT_EQ(second.err.find("listening"), std::string::npos) << second.err;
  EXPECT_TRUE(first.proc().running());
  // Every connection still reaches the first.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(validCallsProblem(first.port()), "") << "call " << i;
}

// --- the queue --------------------------------------------------------------------------

// `n` get_chamado calls sent at once, each on its own connection.
std::vector<Reply> burst(int port, size_t n) {
  std::vector<Conn> conns;
  for (size_t i = 0; i < n; ++i) conns.emplace_back(port);
  std::vector<Reply> replies(n);
  std::latch go(static_cast<std::ptrdiff_t>(n));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      replies[i] = conns[i].exchange(post(callBody(static_cast<long long>(100 + i))), seconds(120));
    });
  }
  for (auto& t : threads) t.join();
  return replies;
}

TEST_F(HostileHttp, ABurstWithinTheQueueIsServed) {
  // Calls long enough that the burst is all in at once.
  Sim sim({"--delay-ms", "200", "--fault-on", "query"});
  ASSERT_FALSE(sim.url().empty());
  Desk d({"--workers", "4"}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  const auto replies = burst(d.port(), 32);
  size_t busy = 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].status == 503) ++busy;
    else EXPECT_TRUE(isTicketAnswer(replies[i], static_cast<long long>(100 + i))) << i << ": " << replies[i].describe();
  }
  EXPECT_EQ(busy, 0u) << "of 32 calls with --workers 4 (queue 16 x workers) got 503";
}

TEST_F(HostileHttp, AFullQueueIs503WithRetryAfter) {
  Sim sim({"--delay-ms", "1000", "--fault-on", "query"});
  ASSERT_FALSE(sim.url().empty());
  Desk d({"--workers", "1", "--queue", "1"}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  const auto replies = burst(d.port(), 3);
  size_t busy = 0, served = 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    const auto& r = replies[i];
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(r.header("Retry-After"), "1") << r.describe();
      EXPECT_EQ(r.body.rfind(R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + i) + R"(,"error":)", 0), 0u)
          << r.describe();
    } else if (isTicketAnswer(r, static_cast<long long>(100 + i))) {
      ++served;
    } else {
      ADD_FAILURE() << i << ": " << r.describe();
    }
  }
  EXPECT_EQ(busy, 1u) << "one worker and one place in the queue, three calls";
  EXPECT_EQ(served, 2u);
}

// --- credentials ------------------------------------------------------------------------

TEST_F(HostileHttp, RefusedBasicLoginsAre401ThenRateLimited) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  Desk d({}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  const Expect unauthorized = Expect(401)
                                  .with("WWW-Authenticate", R"(Basic realm="deskrelay", *)")
                                  .with("WWW-Authenticate", R"(Bearer realm="deskrelay", *)");
  for (int id = 41; id <= 45; ++id) {
    Conn c(d.port());
    const Reply r = c.exchange(post(callBody(id), basicLine("alice", "wrong-" + std::to_string(id))), seconds(30));
    Expect e = unauthorized;
    e.withBody(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"error":{"code":-32001,"message":"Unauthorized: the help desk refused the login"}})");
    EXPECT_EQ(mismatch(r, e), "") << "refused login " << id - 40;
  }
  const size_t logins = sim.logins(5);
  EXPECT_EQ(logins, 5u) << "each refused login went to the help desk";
  {
    // The sixth within five minutes, even with the right password, stays here.
    Conn c(d.port());
    const Reply r = c.exchange(post(callBody(46), basicLine("alice", "demo")), seconds(30));
    const Expect limited = Expect(429).with("Retry-After", "*").withBody(
        R"({"jsonrpc":"2.0","id":46,"error":{"code":-32002,"message":"Too many refused logins: try again later"}})");
    EXPECT_EQ(mismatch(r, limited), "") << "the sixth login";
    const std::string after = r.header("Retry-After");
    const bool seconds = !after.empty() && after.size() <= 3 &&
                         std::all_of(after.begin(), after.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
    EXPECT_TRUE(seconds && std::stoi(after) >= 1 && std::stoi(after) <= 300) << "Retry-After: " << after;
  }
  // Another name and the service account are not held back.
  Conn own(d.port());
  EXPECT_TRUE(isTicketAnswer(own.exchange(post(callBody(47), basicLine("demo", "demo")), seconds(30)), 47));
  // The help desk's log is in order: once the login it accepted for call 47
  // is there, so is any login the sixth call made before it.
  EXPECT_TRUE(sim.logged("helpdesk-sim: login -> 200"));
  EXPECT_EQ(sim.logins(logins + 1), logins + 1) << "the sixth login reached the help desk";
  EXPECT_EQ(validCallsProblem(d.port()), "");
}

TEST_F(HostileHttp, AnUnreachableHelpDeskStaysAToolError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) +
                          "/ws/services/General/WSGeneral.php";
  Desk d({}, deskEnv(url));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  Conn c(d.port());
  const Reply r = c.exchange(post(callBody(8), basicLine("demo", "demo")), seconds(60));
  EXPECT_EQ(r.status, 200) << r.describe();
  EXPECT_NE(r.body.find("\"isError\":true"), std::string::npos) << r.describe();
  EXPECT_EQ(r.body.rfind(R"({"jsonrpc":"2.0","id":8,"result":)", 0), 0u) << r.describe();
}

TEST_F(HostileHttp, ANonUtf8UserNameIsEscapedInTheLog) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  Desk d({}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  Conn c(d.port());
  const Reply r = c.exchange(post(callBody(9), basicLine("\xff\xfe" "eve", "wrong")), seconds(30));
  EXPECT_TRUE(r.complete) << r.describe();
  d.proc().signal(SIGTERM);
  ASSERT_TRUE(d.proc().tryWait(Clock::now() + seconds(30)));
  const std::string log = d.err();
  EXPECT_EQ(log.find('\xff'), std::string::npos) << "a raw byte 0xFF in the log:\n" << log;
  EXPECT_NE(lower(log).find(R"( user=\xff\xfeeve)"), std::string::npos) << log;
}

// --- proxies and browsers ----------------------------------------------------------------

TEST_F(HostileHttp, ASameHostProxysPublicHostNeedsAllowHost) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  {
    Desk d({}, deskEnv(sim.url()));
    ASSERT_TRUE(d.ready()) << d.notStarted();
    Conn c(d.port());
    EXPECT_EQ(c.exchange(post(kPing, bearerLine(), "deskrelay.example.com"), seconds(30)).status, 403)
        << "without --allow-host";
  }
  {
    Desk d({"--allow-host", "deskrelay.example.com"}, deskEnv(sim.url()));
    ASSERT_TRUE(d.ready()) << d.notStarted();
    EXPECT_EQ(validCallsProblem(d.port(), "deskrelay.example.com"), "") << "Host: deskrelay.example.com";
    EXPECT_EQ(validCallsProblem(d.port(), "deskrelay.example.com:443"), "") << "with a port";
    EXPECT_EQ(validCallsProblem(d.port()), "") << "loopback names still";
    Conn c(d.port());
    EXPECT_EQ(c.exchange(post(kPing, bearerLine(), "other.example.com"), seconds(30)).status, 403)
        << "a name not allowed";
  }
}

TEST_F(HostileHttp, CorsPreflightFromAnAllowedOrigin) {
  Sim sim;
  ASSERT_FALSE(sim.url().empty());
  const std::string origin = "https://app.example.com";
  Desk d({"--allow-origin", origin}, deskEnv(sim.url()));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  auto preflight = [](const std::string& from) {
    return "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (from.empty() ? "" : "Origin: " + from + "\r\n") +
           "Access-Control-Request-Method: POST\r\n"
           "Access-Control-Request-Headers: authorization, content-type, mcp-protocol-version\r\n\r\n";
  };
  const std::vector<std::pair<std::string, std::string>> allowed = {{"Access-Control-Allow-Origin", origin},
                                                                    {"Vary", "Origin"}};
  auto preflightHeaders = allowed;
  preflightHeaders.insert(preflightHeaders.end(),
                          {{"Access-Control-Allow-Methods", "POST, OPTIONS"},
                           {"Access-Control-Allow-Headers",
                            "Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name"},
                           {"Access-Control-Max-Age", "600"}});
  const std::vector<Row> rows = {
      {"preflight from the allowed origin, no credentials", preflight(origin),
       withHeaders(Expect(204), preflightHeaders)},
      {"preflight from a foreign origin", preflight("https://evil.example.net"), Expect(403)},
      {"OPTIONS without Origin", preflight(""), Expect(405)},
      {"a call from the allowed origin", post(kPing, bearerLine() + "Origin: " + origin + "\r\n"),
       withHeaders(Expect(200), allowed).withBody(kPong)},
      {"an unauthenticated call from the allowed origin", post(kPing, "Origin: " + origin + "\r\n"),
       withHeaders(Expect(401), allowed)},
      {"a call from a foreign origin", post(kPing, bearerLine() + "Origin: https://evil.example.net\r\n"),
       Expect(403)},
  };
  for (const auto& row : rows) {
    Conn c(d.port());
    EXPECT_EQ(mismatch(c.exchange(row.bytes, seconds(30)), row.expect), "") << "row \"" << row.what << "\"";
  }
}

// --- stopping ---------------------------------------------------------------------------

TEST_F(HostileHttp, TerminationFinishesRunningCalls) {
  // Every help desk request takes 3 s, within a 5 s limit each.
  Sim sim({"--delay-ms", "3000", "--fault-on", "all"});
  ASSERT_FALSE(sim.url().empty());
  Desk d({"--workers", "2"}, deskEnv(sim.url(), {"QUALITOR_TIMEOUT=5"}));
  ASSERT_TRUE(d.ready()) << d.notStarted();
  std::vector<Reply> replies(2);
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      Conn c(d.port());
      replies[i] = c.exchange(post(callBody(200 + i)), seconds(60));
      ++answered;
    });
  }
  // Both calls are at the help desk once it holds a request of each.
  const bool held = sim.waitHolding(2, seconds(20));
  d.proc().signal(SIGTERM);
  // The port closes while the calls go on.
  bool refused = false;
  for (int attempt = 0; attempt < 300 && !refused && answered.load() == 0; ++attempt) {
    refused = !Conn(d.port()).ok();
    if (!refused) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(refused) << "a new connection was still accepted while the calls drained";
  for (auto& t : callers) t.join();
  ASSERT_TRUE(held) << "the two calls did not reach the help desk";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(isTicketAnswer(replies[i], 200 + i)) << i << ": " << replies[i].describe();
  const auto ended = d.proc().tryWait(Clock::now() + seconds(60));
  ASSERT_TRUE(ended) << "still running after its calls";
  EXPECT_EQ(ended->code, 0) << d.err();
  size_t logged = 0;
  for (const auto& line : testing::splitLines(d.err())) {
    if (line.find(" POST /mcp tools/call get_chamado 200 ") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, 2u) << d.err();
}

}  // namespace
}  // namespace deskrelay
