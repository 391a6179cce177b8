// qualitorLogin / qualitorQuery through the real libcurl transport against
// servers on the loopback interface inside the test: a cpp-httplib server
// that records each request, a raw socket server for broken answers, and a
// TLS server with a certificate made at test time by the openssl command.
#include "helpdesk/session.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "helpdesk/row_reader.h"
#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::helpdesk {
namespace {

namespace fs = std::filesystem;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

// Used both to register the handler and to build the URLs, so a request that strays to another
// path does not reach the queued replies.
constexpr const char* kPath = "/ws/services/General/WSGeneral.php";

// One query's whole body as it streamed in, or its error.
std::expected<std::string, std::string> queryBody(const HelpDesk& hd, const Session& s,
                                                  std::string_view sql) {
  // On an error the bytes gathered so far are dropped with `body`, as qualitorQuery demands of its
  // callers.
  std::string body;
  auto sent = qualitorQuery(hd, s, sql, [&](std::string_view chunk) { body.append(chunk); });
  if (!sent) return std::unexpected(std::move(sent.error()));
  return body;
}

// A copy of one request, taken in the handler, so it outlives the exchange. It is filled by
// position, so the member order counts.
struct Recorded {
  std::string path, body;
  httplib::Headers headers;
  int remotePort = 0;
  bool has(const char* h) const { return headers.find(h) != headers.end(); }
  // An absent header and an empty one both give "", so tests that care about absence ask has()
  // instead.
  std::string header(const char* h) const {
    auto it = headers.find(h);
    return it == headers.end() ? "" : it->second;
  }
};

// Written in the tests as {status, body, cookies}. Each entry of `cookies` becomes a Set-Cookie
// header of its own.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::string> cookies;
};

// Runs an httplib server (plain or TLS) in a thread; answers from a queue.
class RecordingServer {
 public:
  // The handler is registered and the port bound before the thread starts, so url() is right as
  // soon as the constructor returns. A TLS test passes in an SSLServer, and the rest stays the
  // same.
  explicit RecordingServer(std::unique_ptr<httplib::Server> svr = std::make_unique<httplib::Server>())
      : svr_(std::move(svr)) {
    svr_->Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test may still queue replies. The
      // request is recorded before its answer is set, so a test whose call has returned finds it
      // in `requests`.
      std::lock_guard lock(mu_);
      requests.push_back({req.path, req.body, req.headers, req.remote_port});
      // With nothing queued, the client gets a 404 whose text holds no token. A login then fails
      // on the missing token, while a query would hand the text back as its body, since the status
      // is not judged.
      Reply r = replies.empty() ? Reply{404, "no reply queued", {}} : replies.front();
      if (!replies.empty()) replies.pop_front();
      res.status = r.status;
      // emplace adds an entry where an assignment would replace one, so several cookies go out as
      // several headers.
      for (const auto& c : r.cookies) res.headers.emplace("Set-Cookie", c);
      res.set_content(r.body, "text/xml");
    });
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    // Bounded, so a server that never starts fails the test instead of hanging it.
    for (int i = 0; i < 10000 && !svr_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!svr_->is_running()) ADD_FAILURE() << "the stand-in help desk did not start";
  }
  // listen_after_bind returns only once the server is stopped, so stop() must come before join(),
  // or the join would wait for good.
  ~RecordingServer() {
    svr_->stop();
    thread_.join();
  }
  void reply(Reply r) {
    std::lock_guard lock(mu_);
    replies.push_back(std::move(r));
  }
  // The scheme comes from the caller because the server object does not tell here whether it
  // speaks TLS. The numeric host matches the IP address named in the test certificate.
  std::string url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + kPath;
  }
  int port() const { return port_; }

  std::vector<Recorded> requests;
  std::deque<Reply> replies;

 private:
  std::unique_ptr<httplib::Server> svr_;
  std::mutex mu_;
  int port_ = 0;
  std::thread thread_;
};

// A listening socket on 127.0.0.1; optionally a thread that serves one
// connection with `script` (which gets the connected socket after the
// request has been read).
class RawServer {
 public:
  // Without a script nothing ever calls accept. The kernel still completes connections into the
  // backlog, which gives a service that is reachable but silent. It also serves to find a port
  // that is free once the object is gone.
  explicit RawServer(std::function<void(int)> script = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is zero, so the kernel picks a free one, and getsockname below reads back
    // which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (script) {
      // Serves a single connection. A test that makes a second request to a scripted server needs
      // a new RawServer.
      thread_ = std::thread([this, script] {
        const int c = accept(fd_, nullptr, nullptr);
        // accept fails when the destructor shuts the listening socket down before a client came,
        // and the thread then ends.
        if (c < 0) return;
        // The request is read to its end first. Closing a socket that still holds unread bytes can
        // send a reset, and the client would then see a broken connection where the script meant
        // an orderly end.
        readRequest(c);
        script(c);
        close(c);
      });
    }
  }
  ~RawServer() {
    // shutdown wakes a thread that is blocked in accept, which close alone need not do. The join
    // comes last and waits for a script that is still running.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + kPath;
  }
  int port() const { return port_; }
  static void send(int c, std::string_view s) {
    // write may take only part of the bytes, so the rest is sent in further rounds. A failed write
    // ends the sending quietly, because a client that has given up is expected in some tests.
    while (!s.empty()) {
      const ssize_t n = ::write(c, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(size_t(n));
    }
  }

 private:
  static void readRequest(int c) {
    std::string in;
    char buf[4096];
    // npos stands for "head not complete yet": no size reaches it, so the loop goes on reading
    // until the blank line has been seen.
    size_t need = std::string::npos;
    while (true) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, size_t(n));
      const size_t eoh = in.find("\r\n\r\n");
      if (eoh != std::string::npos && need == std::string::npos) {
        const size_t cl = in.find("Content-Length: ");
        // The full size is the head, its four-byte blank-line mark and the announced body. With
        // the mark at 200 and "Content-Length: 50", `need` is 254. The 16 skips the header's name,
        // colon and space, and stoul stops at the line end. A request without the header, such as
        // CONNECT, counts as having no body.
        need = eoh + 4 + (cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16)));
      }
      if (in.size() >= need) return;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

Settings settingsFor(const std::string& url) {
  Settings s;
  s.url = url;
  s.user = "svc";
  // Holds '&' and '<' so that each login through these settings exercises the escaping.
  // ErrorTextHoldsNoUserInfo also looks for its first letters in error texts.
  s.pass = "s3cr&t<";
  s.company = "1";
  // Bounds each request, so a server that goes silent makes a test fail after seconds instead of
  // hanging it. The time-limit tests lower it to 1.
  s.timeoutSeconds = 5;
  return s;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback tests must not depend on a proxy in the environment.
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    // Both spellings are set because libcurl reads either one. The list names loopback hosts only,
    // so the proxy test still gets its proxy by using another host name.
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  }
};

// Runs a login and two queries against one server, then checks what the server saw: the bodies
// byte for byte, the headers, and the connection they came over.
TEST_F(SessionTest, LoginThenTwoQueriesOnOneTokenAndCookie) {
  RecordingServer srv;
  srv.reply({200, loginAnswer("T0K"), {"PHPSESSID=abc; path=/; HttpOnly", "second=2"}});
  srv.reply({200, queryAnswer({"<ID>1</ID>"}), {"ignored=1"}});
  srv.reply({200, queryAnswer({"<ID>2</ID>", "<ID>3</ID>"}), {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};

  auto s = qualitorLogin(hd);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "T0K");
  EXPECT_EQ(s->cookie, "PHPSESSID=abc; path=/; HttpOnly");  // the first, whole
  auto q1 = queryBody(hd, *s, "SELECT 1");
  ASSERT_TRUE(q1) << q1.error();
  // The sink must have received the answer unchanged, envelope and entities included, since
  // qualitorQuery only forwards chunks.
  EXPECT_EQ(*q1, queryAnswer({"<ID>1</ID>"}));
  auto q2 = queryBody(hd, *s, "SELECT a FROM t WHERE x < 'y&z'");
  ASSERT_TRUE(q2) << q2.error();
  EXPECT_EQ(*q2, queryAnswer({"<ID>2</ID>", "<ID>3</ID>"}));

  ASSERT_EQ(srv.requests.size(), 3u);
  const Recorded& login = srv.requests[0];
  EXPECT_EQ(login.path, kPath);
  EXPECT_EQ(login.body, buildLoginSOAP(st));
  // The password "s3cr&t<" must arrive as "s3cr&amp;t&lt;". The comparison with buildLoginSOAP
  // alone would not show this, because both sides come from the same function.
  EXPECT_NE(login.body.find("<passwd xsi:type=\"xsd:string\">s3cr&amp;t&lt;</passwd>"),
            std::string::npos);
  EXPECT_EQ(login.header("Content-Type"), "application/xml");
  EXPECT_FALSE(login.has("Cookie"));
  for (const Recorded& r : srv.requests) {
    // libcurl may add "Expect: 100-continue" to a POST by itself and then wait for the server's
    // go-ahead before it sends the body.
    EXPECT_FALSE(r.has("Expect"));
    EXPECT_FALSE(r.has("SOAPAction"));
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(srv.requests[i].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(srv.requests[i].header("Cookie"), "PHPSESSID=abc; path=/; HttpOnly");
    // The first query's answer sets "ignored=1". The second query must still carry the login's
    // cookie, once, so an answer to a query neither replaces nor adds a cookie.
    EXPECT_EQ(srv.requests[i].headers.count("Cookie"), 1u);
  }
  EXPECT_EQ(srv.requests[1].body, buildQuerySOAP("T0K", "SELECT 1"));
  EXPECT_EQ(srv.requests[2].body, buildQuerySOAP("T0K", "SELECT a FROM t WHERE x < 'y&z'"));
  // One handle: the connection is kept and reused between the calls.
  EXPECT_EQ(srv.requests[0].remotePort, srv.requests[1].remotePort);
  // The client's port identifies its TCP connection: equal ports over all three requests mean that
  // no new connection was opened.
  EXPECT_EQ(srv.requests[1].remotePort, srv.requests[2].remotePort);
}

// An empty Session::cookie must leave the header out altogether, not send an empty one, which is
// why the last check uses has().
TEST_F(SessionTest, NoCookieMeansNoCookieHeader) {
  RecordingServer srv;
  srv.reply({200, loginAnswer("t"), {}});
  srv.reply({200, "<x/>", {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};
  auto s = qualitorLogin(hd);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->cookie, "");
  auto q = queryBody(hd, *s, "SELECT 1");
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, "<x/>");
  ASSERT_EQ(srv.requests.size(), 2u);
  EXPECT_FALSE(srv.requests[1].has("Cookie"));
}

// The four replies are used up in order by the four logins below, so each expectation belongs to
// the reply at the same place.
TEST_F(SessionTest, TokenRules) {
  RecordingServer srv;
  srv.reply({500, "<a><result xsi:type=\"xsd:string\" x='1'>tok</result></a>", {}});
  // In the first element the '>' is at 7 and the next '<' at 8, so nothing lies between them and
  // the search moves on to the second. The blanks around that text belong to the token.
  srv.reply({200, "<result></result><result> blank kept </result>", {}});
  srv.reply({200, "<html>error page</html>", {}});
  srv.reply({200, "<result>   </result>", {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};
  EXPECT_EQ(qualitorLogin(hd)->token, "tok");  // the status is never judged
  EXPECT_EQ(qualitorLogin(hd)->token, " blank kept ");
  auto none = qualitorLogin(hd);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "token not found in login response");
  // Three blanks are still at least one byte that is not '<', so they make a token. Only an empty
  // element is passed over.
  EXPECT_EQ(qualitorLogin(hd)->token, "   ");
}

// Three answers to the same query: a fault with text, a fault without text, and an error page that
// is no fault. The fault decides, not the status, so the second fails with 200 and the third
// succeeds with 500.
TEST_F(SessionTest, FaultAnswerFailsTheQuery) {
  // A SOAP Fault is a failure, whatever the status.
  RecordingServer srv;
  const std::string fault =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring> Invalid column name "
      "&apos;X&apos; &amp; more </faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  srv.reply({500, fault, {}});
  srv.reply({200, "<Envelope><Body><Fault></Fault></Body></Envelope>", {}});
  srv.reply({500, "<html>Internal error</html>", {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};
  const Session s{"t", ""};
  auto q = queryBody(hd, s, "SELECT 1");
  ASSERT_FALSE(q);
  // The text is trimmed and "&amp;" is decoded, but "&apos;" stays because it is not among the
  // four entities the decoder replaces.
  EXPECT_EQ(q.error(), "query fault: Invalid column name &apos;X&apos; & more");
  q = queryBody(hd, s, "SELECT 1");
  ASSERT_FALSE(q);
  // There is no faultstring element, so the message has neither a colon nor a text after it. The
  // tag also shows that the namespace prefix is optional.
  EXPECT_EQ(q.error(), "query fault");
  q = queryBody(hd, s, "SELECT 1");  // an error status without a fault is just a body
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, "<html>Internal error</html>");
}

// Sends the same large answer twice, once through a RowReader chunk by chunk and once gathered
// whole, and compares both with what was put in.
TEST_F(SessionTest, StreamedQueryMatchesWholeBody) {
  std::vector<std::string> rows;
  // Each row has more than 80 bytes, so the answer is well over a megabyte and cannot arrive in
  // one piece. The number in the row makes a lost, doubled or swapped row show up in the
  // comparison.
  for (int i = 0; i < 20000; ++i) {
    rows.push_back("<RESPONSAVEL>Fulano &amp;amp; Cia " + std::to_string(i) +
                   "</RESPONSAVEL><Total_FUNC>01:02:03</Total_FUNC>");
  }
  const std::string answer = queryAnswer(rows);
  RecordingServer srv;
  srv.reply({200, answer, {}});
  srv.reply({200, answer, {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};
  const Session s{"t", "c=1"};
  std::vector<std::string> streamed;
  // The view may be valid only during the call, so every block is copied.
  RowReader rs([&](std::string_view b) { streamed.emplace_back(b); });
  size_t chunks = 0;
  auto r = qualitorQuery(hd, s, "SELECT 1", [&](std::string_view c) {
    ++chunks;
    rs.feed(c);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(rs.complete());
  // With a single chunk the test would say nothing about rows that are cut at a chunk's end.
  EXPECT_GT(chunks, 1u);
  auto whole = queryBody(hd, s, "SELECT 1");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, answer);
  EXPECT_EQ(streamed, rows);
}

TEST_F(SessionTest, NoAnswerIsAnError) {
  // Nothing listens on a port that was just closed.
  int port;
  { RawServer gone; port = std::stoi(gone.url().substr(17)); }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + kPath;
  const Settings st = settingsFor(url);
  auto transport = makeCurlTransport(st);
  const HelpDesk hd{*transport, st};
  auto s = qualitorLogin(hd);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
  // "login request failed: " has 22 characters, so a longer text means that a reason follows the
  // prefix.
  EXPECT_GT(s.error().size(), 22u);
  // The session is made by hand because the login cannot succeed here. The query must fail in the
  // same way under its own prefix.
  auto q = queryBody(hd, Session{"t", ""}, "SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("query request failed: ")) << q.error();
}

// A connection that ends with no byte sent is no answer. It must not pass for an empty body, which
// would give the "token not found" error instead.
TEST_F(SessionTest, ConnectionClosedBeforeTheHeadIsAnError) {
  RawServer srv([](int) {});  // reads the request, closes without a word
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  auto s = qualitorLogin(HelpDesk{*transport, st});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
}

// Chunk sizes are written in hex: the 29 bytes of the login body used below give "1d" and the line
// end.
std::string chunkSizeLine(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx\r\n", n);
  return buf;
}

// Where a transfer that broke off after its head falls: a body that ends
// cleanly is used, one that ends in an error fails like no answer.
TEST_F(SessionTest, BodyEndsCleanlyOrBreaksOff) {
  // Serves both calls: the login takes TOKEN from it, and the query, finding no fault in it,
  // passes it on unchanged.
  const std::string login = "<r><result>TOKEN</result></r>";
  struct Case {
    const char* name;
    std::string reply;  // all the server sends before it closes
    bool ok;
  };
  // In each failing case the complete token has already arrived before the transfer breaks, so
  // only the way the body ends can make the difference. "40" announces 64 bytes and 29 follow.
  // Without a length or chunks, the close itself is the regular end of the body.
  const Case cases[] = {
      {"length met", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(login.size()) +
                         "\r\nSet-Cookie: k=v\r\n\r\n" + login, true},
      {"no length, the peer closes", "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\n\r\n" + login, true},
      {"chunked, ended", "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             chunkSizeLine(login.size()) + login + "\r\n0\r\n\r\n", true},
      {"fewer bytes than announced", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nSet-Cookie: k=v\r\n\r\n" + login,
       false},
      {"chunked, cut inside a chunk", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "40\r\n" + login, false},
      {"chunked, no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                     chunkSizeLine(login.size()) + login + "\r\n", false},
      {"chunked, broken size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        chunkSizeLine(login.size()) + login + "\r\nzz\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each call, since a RawServer answers one connection only. It is destroyed
    // at the end of the round, before the next reply is served.
    for (bool asLogin : {true, false}) {
      RawServer srv([&](int fd) { RawServer::send(fd, c.reply); });
      const Settings st = settingsFor(srv.url());
      auto transport = makeCurlTransport(st);
      const HelpDesk hd{*transport, st};
      if (asLogin) {
        auto s = qualitorLogin(hd);
        // Compares success with what the case expects and prints the side that was not expected,
        // the token or the error.
        ASSERT_EQ(bool(s), c.ok) << (s ? s->token : s.error());
        if (c.ok) {
          EXPECT_EQ(s->token, "TOKEN");
          EXPECT_EQ(s->cookie, "k=v");
        } else {
          EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
          // As with the port nobody listens on, something must follow the 22 characters of the
          // prefix.
          EXPECT_GT(s.error().size(), 22u);
        }
      } else {
        auto q = queryBody(hd, Session{"t", ""}, "SELECT 1");
        ASSERT_EQ(bool(q), c.ok) << (q ? *q : q.error());
        if (c.ok) {
          EXPECT_EQ(*q, login);
        } else {
          EXPECT_TRUE(q.error().starts_with("query request failed: ")) << q.error();
        }
      }
    }
  }
}

// The head and the start of a row arrive, then the connection is reset with most of the announced
// 1000 bytes outstanding.
TEST_F(SessionTest, ConnectionResetMidBodyIsAFailure) {
  RawServer srv([](int c) {
    RawServer::send(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<result>&lt;dataitem&gt;");
    linger l{1, 0};  // close with a reset rather than an orderly end
    // Set after the bytes are written and before RawServer closes the socket, since the option
    // takes effect at the close. The reset may overtake bytes the client has not read, so the test
    // asks only for the failure and not for its wording.
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  });
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  auto q = queryBody(HelpDesk{*transport, st}, Session{"t", ""}, "SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("query request failed: ")) << q.error();
}

TEST_F(SessionTest, TheTimeLimitEndsAServiceThatNeverAnswers) {
  // Accepted by the kernel, never answered: the time limit ends it, and
  // not before it has passed.
  RawServer srv;
  Settings st = settingsFor(srv.url());
  // Must be set before the transport is made and the request sent. One second is the smallest
  // whole limit and keeps the test short.
  st.timeoutSeconds = 1;
  auto transport = makeCurlTransport(st);
  const auto t0 = std::chrono::steady_clock::now();
  auto s = qualitorLogin(HelpDesk{*transport, st});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
  // The reason has to name the time limit, so a refused or reset connection cannot satisfy the
  // test.
  EXPECT_NE(s.error().find("timed out"), std::string::npos) << s.error();
  // A little under the full second, to allow for rounding in the timers. There is no upper bound,
  // because a busy machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  // Uses the transport that has just timed out: it must still be able to send, and must run into
  // the limit again.
  auto q = queryBody(HelpDesk{*transport, st}, Session{"t", ""}, "SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("query request failed: ")) << q.error();
}

TEST_F(SessionTest, AProxyRefusingTheTunnelIsNoAnswer) {
  // The proxy's own head must not pass for the service's answer.
  RawServer proxy([](int c) {
    // This answers the CONNECT request that libcurl sends to a proxy for an https address. It is a
    // complete HTTP answer, so taken for the service's own it would give "token not found" instead
    // of a failed request.
    RawServer::send(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("https_proxy", proxyUrl.c_str(), 1);
  // The host is not in the no_proxy list from SetUp, so the request goes to the proxy. The name is
  // handed to the proxy and need not resolve.
  const Settings st = settingsFor("https://helpdesk.test/ws");
  auto transport = makeCurlTransport(st);
  auto s = qualitorLogin(HelpDesk{*transport, st});
  // Unset before the first ASSERT, which returns from the test on failure and would leave the
  // proxy in place for the tests after it.
  unsetenv("https_proxy");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
}

TEST_F(SessionTest, TimeLimitMidBodyIsAFailure) {
  // The head and part of the body arrive, then nothing: unlike a body the
  // peer cut short, this must not pass for a complete answer.
  RawServer srv([](int c) {
    RawServer::send(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<result>&lt;dataitem&gt;");
    // Keeps the connection open well past the one-second limit, so the time limit is the only
    // thing that can end the transfer. The server's destructor waits for the rest of this sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  Settings st = settingsFor(srv.url());
  st.timeoutSeconds = 1;
  auto transport = makeCurlTransport(st);
  auto q = queryBody(HelpDesk{*transport, st}, Session{"t", ""}, "SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("query request failed: ")) << q.error();
  // Tells the time limit apart from a connection that broke off, which would carry the same
  // prefix.
  EXPECT_NE(q.error().find("timed out"), std::string::npos) << q.error();
}

TEST_F(SessionTest, PlainHttpOnlyToLoopback) {
  // Plain http off loopback: refused before anything is sent.
  for (const char* url : {"http://192.0.2.1/ws", "http://example.com/ws",
                          "http://localhost.example.com/ws", "http://user:pw@10.0.0.1/ws",
                          "HTTP://198.51.100.7:8080/ws", "http://[2001:db8::1]/ws",
                          "http://128.0.0.1/ws"}) {
    // The list covers ways a careless check could be passed: a name that only begins with
    // "localhost", user info before the host, an upper-case scheme, a bracketed IPv6 address, and
    // the first address after the 127 block.
    const Settings st = settingsFor(url);
    auto transport = makeCurlTransport(st);
    const HelpDesk hd{*transport, st};
    auto s = qualitorLogin(hd);
    ASSERT_FALSE(s) << url;
    // The whole text is compared, not only the prefix, because an attempt to connect to these
    // hosts could fail too and would look alike.
    EXPECT_EQ(s.error(), "login request failed: plain http is allowed only to a loopback host")
        << url;
    auto q = queryBody(hd, Session{"t", ""}, "SELECT 1");
    ASSERT_FALSE(q) << url;
    EXPECT_EQ(q.error(), "query request failed: plain http is allowed only to a loopback host")
        << url;
  }
  // Loopback hosts pass the check (and then find nobody listening).
  int port;
  { RawServer gone; port = std::stoi(gone.url().substr(17)); }
  // The whole 127 block counts as loopback, not just its first address. Names are compared without
  // regard to case, and the IPv6 form keeps its brackets.
  for (std::string host : {"127.0.0.1", "127.9.8.7", "localhost", "LOCALHOST", "[::1]"}) {
    const Settings st = settingsFor("http://" + host + ":" + std::to_string(port) + "/ws");
    auto transport = makeCurlTransport(st);
    auto s = qualitorLogin(HelpDesk{*transport, st});
    ASSERT_FALSE(s) << host;
    EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
    // The calls fail here as well, since the port is closed, so what shows that the check was
    // passed is that its text is absent.
    EXPECT_EQ(s.error().find("plain http"), std::string::npos) << host << ": " << s.error();
  }
}

// An empty address, text that is no URL, schemes other than http and https, a missing host and an
// unclosed bracket each end in an ordinary error with a reason. The file scheme matters because
// libcurl can read local files through it.
TEST_F(SessionTest, BadURLsFailWithoutSending) {
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd",
                          "https://", "http://[::1/x"}) {
    const Settings st = settingsFor(url);
    auto transport = makeCurlTransport(st);
    auto s = qualitorLogin(HelpDesk{*transport, st});
    ASSERT_FALSE(s) << url;
    EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
    EXPECT_GT(s.error().size(), 22u) << url;
  }
}

TEST_F(SessionTest, ErrorTextHoldsNoUserInfo) {
  int port;
  { RawServer gone; port = std::stoi(gone.url().substr(17)); }
  // With http and with https the request gets as far as a closed port, so the error text comes
  // from a failed connection, where the address is likely to be quoted.
  for (const char* scheme : {"http", "https"}) {
    const Settings st = settingsFor(std::string(scheme) + "://alice:Pa55word@127.0.0.1:" +
                                    std::to_string(port) + "/ws");
    auto transport = makeCurlTransport(st);
    auto s = qualitorLogin(HelpDesk{*transport, st});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().find("Pa55word"), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("alice"), std::string::npos) << s.error();
    // The settings' own password is looked for too. It travels in the envelope, which must not
    // find its way into an error text either.
    EXPECT_EQ(s.error().find("s3cr"), std::string::npos) << s.error();
  }
}

// User-info in the URL still logs in to the server (decoded, as Basic
// credentials), and a later request on the same handle carries none.
TEST_F(SessionTest, UserInfoIsSentAsCredentialsOnlyWithItsOwnRequest) {
  RecordingServer srv;
  for (int i = 0; i < 3; ++i) srv.reply({200, loginAnswer("t"), {}});
  const std::string bare = srv.url();
  // "%40" stands for '@' and "%3A" for ':', which would otherwise end the user info or split it in
  // the wrong place. The server must get them decoded, as "al@ice" and "p:ss".
  const std::string withInfo = "http://al%40ice:p%3Ass@" + bare.substr(7);
  const std::string nameOnly = "http://bob@" + bare.substr(7);
  Settings st = settingsFor(withInfo);
  auto transport = makeCurlTransport(st);
  // The order matters: the bare address comes right after the one with credentials, so anything
  // the handle had kept would show in the second request. The URL is taken from the settings for
  // each request, so one transport can serve all three.
  for (const std::string& url : {withInfo, bare, nameOnly}) {
    st.url = url;
    ASSERT_TRUE(qualitorLogin(HelpDesk{*transport, st})) << url;
  }
  ASSERT_EQ(srv.requests.size(), 3u);
  EXPECT_EQ(srv.requests[0].header("Authorization"), "Basic YWxAaWNlOnA6c3M=");  // al@ice:p:ss
  EXPECT_FALSE(srv.requests[1].has("Authorization"));
  // A name without a password is sent with an empty one, hence the colon after "bob".
  EXPECT_EQ(srv.requests[2].header("Authorization"), "Basic Ym9iOg==");  // bob:
}

// An exception from the sink is not turned into an error value: the caller gets the same exception
// type that the sink threw.
TEST_F(SessionTest, SinkExceptionPropagates) {
  RecordingServer srv;
  srv.reply({200, "<x>body</x>", {}});
  const Settings st = settingsFor(srv.url());
  auto transport = makeCurlTransport(st);
  EXPECT_THROW(
      (void)qualitorQuery(HelpDesk{*transport, st}, Session{"t", ""}, "SELECT 1",
                          [](std::string_view) { throw std::runtime_error("sink"); }),
      std::runtime_error);
}

// ---------------------------------------------------------------------- TLS

class TlsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The process id keeps test programs that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("deskrelay-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "certs");
    // A self-signed certificate, so the same file can serve as the server's certificate and as the
    // CA that vouches for it. The address is listed as an alternative name because the tests
    // connect by number.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
        " -keyout '" + (dir_ / "key.pem").string() + "' -out '" + cert() + "' >/dev/null 2>&1";
    // Skipping here keeps the test body from running on a machine without the command, where there
    // would be no certificate to serve.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the openssl command is not available";
    fs::copy_file(cert(), dir_ / "certs" / "server.pem");
    // A CA directory is searched by file names made from a hash of the subject, and rehash creates
    // those names. Without it the copied certificate would not be found.
    const std::string rehash = "openssl rehash '" + (dir_ / "certs").string() + "' >/dev/null 2>&1";
    // Only remembered here, because just one of the tests needs the directory and checks the flag
    // itself.
    rehashed_ = std::system(rehash.c_str()) == 0;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string cert() const { return (dir_ / "cert.pem").string(); }
  std::string key() const { return (dir_ / "key.pem").string(); }

  fs::path dir_;
  bool rehashed_ = false;
};

// The same server is tried with no CA, with the certificate as CA file, and with a CA directory.
// Each try has its own transport, made from the settings of that try.
TEST_F(TlsTest, SelfSignedRefusedThenTrustedWithCaFile) {
  RecordingServer srv(std::make_unique<httplib::SSLServer>(cert().c_str(), key().c_str()));
  for (int i = 0; i < 4; ++i) srv.reply({200, loginAnswer("tls-token"), {}});

  Settings st = settingsFor(srv.url("https"));
  auto plain = makeCurlTransport(st);
  auto refused = qualitorLogin(HelpDesk{*plain, st});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("login request failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  // The handshake failed before any request was sent, so the credentials never left the client.
  EXPECT_TRUE(srv.requests.empty());

  st.caFile = cert();
  auto trusting = makeCurlTransport(st);
  auto s = qualitorLogin(HelpDesk{*trusting, st});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "tls-token");

  ASSERT_TRUE(rehashed_);
  {
    // Starts from new settings without a CA file, so only the directory can make this login
    // succeed.
    Settings byDir = settingsFor(srv.url("https"));
    byDir.caDir = (dir_ / "certs").string();
    auto t3 = makeCurlTransport(byDir);
    auto viaDir = qualitorLogin(HelpDesk{*t3, byDir});
    ASSERT_TRUE(viaDir) << viaDir.error();
  }
}

TEST_F(TlsTest, HostNameVerified) {
  // A certificate for another name, trusted as a CA: the name check fails.
  const std::string cert2 = (dir_ / "other.pem").string(), key2 = (dir_ / "other-key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other.invalid"
      " -addext subjectAltName=DNS:other.invalid -keyout '" + key2 + "' -out '" + cert2 +
      "' >/dev/null 2>&1";
  // A failure here is a real one and not a reason to skip, because SetUp has already run the
  // command with success.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  RecordingServer srv(std::make_unique<httplib::SSLServer>(cert2.c_str(), key2.c_str()));
  srv.reply({200, loginAnswer("x"), {}});
  Settings st = settingsFor(srv.url("https"));
  // Trusting the certificate itself leaves the name as the only thing wrong with it. Otherwise the
  // refusal could come from the missing trust, and the name check would go untested.
  st.caFile = cert2;
  auto t = makeCurlTransport(st);
  auto s = qualitorLogin(HelpDesk{*t, st});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("login request failed: ")) << s.error();
  EXPECT_TRUE(srv.requests.empty());
}

// ------------------------------------------------ the session over the fake

TEST(SessionFake, FaultDetectedInAnyChunking) {
  // The text is escaped twice, as "&amp;lt;". One round of decoding must leave "&lt;" in the
  // message and not go on to '<'.
  const std::string fault =
      "<soap:Envelope><soap:Body><soap:Fault><faultstring>boom &amp;lt;1&amp;gt;</faultstring>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  // Goes from single bytes up to the whole answer in one chunk, so the fault tag, the faultstring
  // tag and the entities are each cut at different places.
  for (size_t chunk = 1; chunk <= fault.size(); ++chunk) {
    testing::FakeTransport ft;
    ft.chunkSize = chunk;
    ft.answer(fault);
    const Settings st = settingsFor("https://h.example/ws");
    size_t seen = 0;
    auto r = qualitorQuery(HelpDesk{ft, st}, Session{"t", ""}, "SELECT 1",
                           [&](std::string_view c) { seen += c.size(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "query fault: boom &lt;1&gt;") << chunk;
    // Nothing from the chunk that completed the fault tag on reached the sink.
    EXPECT_LE(seen, fault.find("Fault>") + 5) << chunk;
  }
}

TEST(SessionFake, ErrorsPassThroughWithPrefix) {
  testing::FakeTransport ft;
  // The outcomes are queued before the calls and used in order, the first by the login and the
  // second by the query.
  ft.fail("Could not resolve host: h.example");
  ft.fail("Operation timed out");
  const Settings st = settingsFor("https://h.example/ws");
  auto s = qualitorLogin(HelpDesk{ft, st});
  ASSERT_FALSE(s);
  // The transport's text follows the prefix unchanged, with nothing added or cut.
  EXPECT_EQ(s.error(), "login request failed: Could not resolve host: h.example");
  auto q = queryBody(HelpDesk{ft, st}, Session{"t", "c"}, "SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "query request failed: Operation timed out");
  ASSERT_EQ(ft.requests.size(), 2u);
  EXPECT_EQ(ft.requests[0].contentType, "application/xml");
  EXPECT_EQ(ft.requests[0].cookie, "");
  EXPECT_EQ(ft.requests[1].contentType, "text/xml; charset=utf-8");
  EXPECT_EQ(ft.requests[1].cookie, "c");
  EXPECT_EQ(ft.requests[1].url, "https://h.example/ws");
}

// The policy over each outcome, for both calls: only a complete answer counts.
TEST(SessionFake, OnlyACompleteAnswerCounts) {
  const std::string login = loginAnswer("tok"), rows = queryAnswer({"<A>1</A>"});
  struct Case {
    const char* name;
    // Called twice for each case, with a login body and then with a rows body, so both calls meet
    // the same kind of outcome.
    std::function<void(testing::FakeTransport&, const std::string& body)> queue;
    std::string wantError;  // after the prefix; empty: the answer is used
  };
  // Where a body is given to a failing case it is the complete one, token or rows included. The
  // calls must refuse it because of how the transfer ended, not because something is missing from
  // it.
  const Case cases[] = {
      {"complete", [](auto& ft, const auto& b) { ft.answer(b, "c=1"); }, ""},
      {"cut short after the whole text arrived",
       [](auto& ft, const auto& b) { ft.cutShort(b, "transfer closed with 9 bytes remaining to read", "c=1"); },
       "transfer closed with 9 bytes remaining to read"},
      {"no answer", [](auto& ft, const auto&) { ft.fail("Couldn't connect to server"); },
       "Couldn't connect to server"},
      {"time limit before the head",
       [](auto& ft, const auto&) { ft.timeOut("", "Operation timed out after 1000 milliseconds", false); },
       "Operation timed out after 1000 milliseconds"},
      {"time limit mid-body",
       [](auto& ft, const auto& b) { ft.timeOut(b, "Operation timed out after 1001 milliseconds", true); },
       "Operation timed out after 1001 milliseconds"},
  };
  const Settings st = settingsFor("https://h.example/ws");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTransport ft;
    // The login's outcome must be queued first, since the login is sent first.
    c.queue(ft, login);
    c.queue(ft, rows);
    auto s = qualitorLogin(HelpDesk{ft, st});
    auto q = queryBody(HelpDesk{ft, st}, Session{"t", ""}, "SELECT 1");
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(s->token, "tok");
      EXPECT_EQ(s->cookie, "c=1");
      ASSERT_TRUE(q) << q.error();
      EXPECT_EQ(*q, rows);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), "login request failed: " + c.wantError);
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error(), "query request failed: " + c.wantError);
    }
  }
}

// The observer hears each request once, sorted as the front end needs it: a
// login answered without a token is the help desk refusing the credentials.
TEST(SessionFake, ObserverHearsEachRequestWithItsOutcome) {
  struct Heard : RequestObserver {
    std::vector<std::pair<RequestKind, RequestOutcome>> seen;
    void requestDone(RequestKind k, RequestOutcome o, std::chrono::steady_clock::duration) override {
      // The duration is left out because it differs from run to run.
      seen.emplace_back(k, o);
    }
  };
  const std::string fault =
      "<soap:Envelope><soap:Body><soap:Fault><faultstring>x</faultstring></soap:Fault></soap:Body>"
      "</soap:Envelope>";
  // Seven outcomes, used in order by three logins and four queries. They line up one by one with
  // `want` below.
  testing::FakeTransport ft;
  ft.answer(loginAnswer("tok"));
  // The answer is complete but holds no token, so the login reports Fault although nothing went
  // wrong in the transfer.
  ft.answer("<no-token/>");
  ft.fail("Couldn't connect to server");
  ft.answer(queryAnswer({"<A>1</A>"}));
  ft.answer(fault);
  ft.cutShort("<x", "transfer closed");
  ft.timeOut("", "Operation timed out", false);
  const Settings st = settingsFor("https://h.example/ws");
  Heard heard;
  // The third member is the observer. The other tests leave it null, so they also cover calls that
  // report to nobody.
  const HelpDesk hd{ft, st, &heard};
  EXPECT_TRUE(qualitorLogin(hd));
  EXPECT_FALSE(qualitorLogin(hd));
  EXPECT_FALSE(qualitorLogin(hd));
  // What the queries return is covered by other tests, so it is dropped here.
  for (int i = 0; i < 4; ++i) (void)queryBody(hd, Session{"t", ""}, "SELECT 1");
  using K = RequestKind;
  using O = RequestOutcome;
  const std::vector<std::pair<K, O>> want = {
      {K::Login, O::Ok},    {K::Login, O::Fault},    {K::Login, O::NoAnswer}, {K::Query, O::Ok},
      {K::Query, O::Fault}, {K::Query, O::CutShort}, {K::Query, O::TimedOut}};
  // Comparing the whole list shows the order as well, and that no request was reported twice or
  // left out.
  EXPECT_EQ(heard.seen, want);
}

}  // namespace
}  // namespace deskrelay::helpdesk
