// The HTTP mode end to end: the deskrelay binary with --http, the simulator
// behind it, a cpp-httplib client in front. The tools' answers must be the
// ones the standard-input server gives; the log must hold no secret.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/run.h"


namespace deskrelay {
namespace {

using testing::Simulator;

// SetUpTestSuite writes this token as the second line of the tokens file, which is why the log is
// expected to say token=2. The same text is searched for in logs and error messages, where it must
// not appear.
constexpr char kToken[] = "e2e-token-5d41402abc4b2a76b9719d91";
// The simulator has to know this ticket: the login test looks for it in the heading of the tool's
// text. It is also among the strings the log must not contain.
constexpr char kTicket[] = "1081120";

using testing::Clock;
using testing::Stream;

// deskrelay --http on a free loopback port, its standard error captured.
// Killed when this goes, unless it ended first.
class HttpDeskrelay {
 public:
  // The port is chosen first because port_ is declared before proc_ and goes into the --http
  // address. Extra arguments follow that address. A failed start records a test failure and leaves
  // proc_ null, so the methods that use proc_ check it first.
  HttpDeskrelay(std::vector<std::string> args, std::vector<std::string> env) : port_(testing::freeLoopbackPort()) {
    std::vector<std::string> argv = {testing::deskrelayBinary(), "--http",
                                     "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    // Standard input and output go to null and only standard error is captured. waitForLog() and
    // err() read that capture, so they depend on this choice.
    proc_ = testing::Process::start({argv, env, Stream::null(), Stream::null(), Stream::capture()}, &why);
    if (!proc_) ADD_FAILURE() << why;
  }

  // Waits until it says it listens, and /healthz answers; false if it ended first.
  bool ready() {
    // The log line comes first because a request sent before the server listens would fail to
    // connect. The probe after it speaks plain HTTP, so a server started with a certificate has to
    // be awaited with waitForLog() instead.
    if (!waitForLog("deskrelay: listening on ", std::chrono::seconds(30))) return false;
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/healthz");
    // The result is empty when no response came, so it is tested before the status is read.
    return r && r->status == 200;
  }
  // Waits until its log holds `needle`; false if it ended first.
  bool waitForLog(std::string_view needle, std::chrono::milliseconds limit) {
    return proc_ && proc_->waitForCaptured(needle, Clock::now() + limit);
  }
  // Waits up to `limit` for the process to end.
  bool exited(std::chrono::milliseconds limit) {
    // Without a process the result is empty, just as when the limit passes, and the method returns
    // false. The exit code is stored only here, so call this and see it return true before using
    // exitCode().
    const auto e = proc_ ? proc_->tryWait(Clock::now() + limit) : std::nullopt;
    if (e) exitCode_ = e->code;
    return e.has_value();
  }
  // This sends the signal and returns at once. Follow it with exited() before relying on the exit
  // code or on a complete log.
  void terminate() {
    if (proc_) proc_->signal(SIGTERM);
  }
  int exitCode() const { return exitCode_; }
  int port() const { return port_; }
  std::string err() const { return proc_ ? proc_->captured() : ""; }

  // Each call builds a new client, so requests made through separate calls share no connection.
  // The 60 seconds leave room for the 3,000 ms the simulator holds a query in the termination
  // test, yet run out long before the ten-minute hold in the test of a client that goes away.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    c.set_tcp_nodelay(true);
    return c;
  }

 private:
  int port_;
  std::unique_ptr<testing::Process> proc_;
  // Stays -1 until exited() has seen the process end, so a test that skips that step cannot
  // mistake it for a clean exit with 0.
  int exitCode_ = -1;
};

httplib::Headers bearer() { return {{"Authorization", std::string("Bearer ") + kToken}}; }
httplib::Headers basic(const std::string& user, const std::string& pass) {
  return {httplib::make_basic_authentication_header(user, pass)};
}

// Both strings are pasted in without escaping, so `arguments` must already be a JSON value and
// `name` must need no escapes. For example, call("no_such_tool", "{}") ends in
// "params":{"name":"no_such_tool","arguments":{}}}. The default id of 7 is the one the tests pass
// to toolCallLine() and toolAnswer(), so change them together.
std::string call(const std::string& name, const std::string& arguments, int id = 7) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}

// Fixture whose directory and tokens file are made once and shared by the tests, while each test
// starts its own processes.
class HttpE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::makeTempDir("/tmp/http-e2e");
    ASSERT_FALSE(dir_.empty());
    tokens_ = dir_ + "/tokens";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is changed or a server reads it. Another token stands first so that the
    // log's token number can be told apart from a constant 1.
    std::ofstream(tokens_) << "some-other-token-000000000000\n" << kToken << "\n";
    // Owner-only access is required: the server refuses to start on a tokens file that others can
    // read, as StartRefusals checks with mode 0644.
    chmod(tokens_.c_str(), 0600);
  }
  // Needs tokens_, so it can be used only once SetUpTestSuite has run. The entries in `extra` go
  // last, after the help desk settings and the tokens file; tests use them for a wrong service
  // password or a longer time limit.
  static std::vector<std::string> env(const std::string& url, std::vector<std::string> extra = {}) {
    auto e = testing::helpDeskEnv(url, testing::loopbackOnlyEnv());
    e.push_back("DESKRELAY_HTTP_TOKENS_FILE=" + tokens_);
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // Shared by the whole suite, so a file that a test adds under dir_ needs a name of its own, such
  // as tokens-open or cert.pem.
  static inline std::string dir_, tokens_;
};

// Runs each call through both servers against one simulator and takes the standard-input answer as
// the reference, so no expected texts are kept here.
TEST_F(HttpE2E, ToolsAnswerAsOnStandardInput) {
  Simulator sim;
  HttpDeskrelay d({}, env(sim.url));
  ASSERT_TRUE(d.ready()) << d.err();
  // The list mixes calls that should find something with an empty argument object and an unknown
  // tool, so error answers are compared as well as results.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"get_chamado", std::string(R"({"numero":")") + kTicket + R"("})"},
      {"get_chamado", R"({"numero":"999999999"})"},
      {"get_chamado", R"({})"},
      {"pesquisar_chamados", R"({"dias":30})"},
      {"relatorio_chargeability", R"({"equipe":"REDES","dias":30})"},
      {"no_such_tool", R"({})"},
  };
  for (const auto& [name, args] : calls) {
    // The id must equal the default in call(), otherwise the two bodies would differ in their id
    // alone.
    auto stdio = testing::runDeskrelay(sim.url, testing::toolCallLine(7, name, args),
                                       testing::loopbackOnlyEnv());
    const auto lines = testing::splitLines(stdio.out);
    // Must stop the test on failure, because lines[0] is read below.
    ASSERT_EQ(lines.size(), 1u) << name << args;
    auto res = d.client().Post("/mcp", bearer(), call(name, args), "application/json");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // The comparison is byte for byte, so member order and spacing count too, not just equal JSON
    // values.
    EXPECT_EQ(res->body, lines[0]) << name << args;
  }
}

// The search resumes one character after the start of the last match, so overlapping matches
// count: "aa" occurs twice in "aaa".
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HttpE2E, CatalogueCarriesTitlesAndReadOnlyHints) {
  Simulator sim;
  HttpDeskrelay d({}, env(sim.url));
  ASSERT_TRUE(d.ready()) << d.err();
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  auto res = d.client().Post("/mcp", bearer(), list, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Matched as plain text, so the members must come in exactly this order and without spaces. The
  // count of 3 below stands for one set of hints on each of the three tools named in the loop.
  const std::string hints =
      R"("annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})";
  EXPECT_EQ(count(res->body, hints), 3u) << res->body;
  EXPECT_EQ(count(res->body, R"("title":")"), 3u) << res->body;
  for (const char* name : {"get_chamado", "pesquisar_chamados", "relatorio_chargeability"}) {
    EXPECT_NE(res->body.find(std::string(R"("name":")") + name + "\""), std::string::npos) << name;
  }
  // The standard-input catalogue has neither.
  auto stdio = testing::runDeskrelay(sim.url, list + "\n", testing::loopbackOnlyEnv());
  EXPECT_EQ(count(stdio.out, "annotations"), 0u);
  EXPECT_EQ(count(stdio.out, R"("title":")"), 0u);
}

// 2026-07-28 requests on the same endpoint: each carries its own _meta and
// the headers that mirror it; the tool's text is the one stdio gives.
TEST_F(HttpE2E, StatelessRequestsBesideNegotiatedOnes) {
  Simulator sim;
  HttpDeskrelay d({}, env(sim.url));
  ASSERT_TRUE(d.ready()) << d.err();
  // A bare member without enclosing braces, so that it can stand alone or follow other members in
  // the params that request() builds.
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},)"
      R"("traceparent":"00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01"})";
  // `params` is a member list, and the braces are added here. An empty string therefore gives
  // "params":{}, which is how the "no _meta" case is made.
  auto request = [&](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{)" + params + "}}";
  };
  // An empty version or name leaves that header out altogether instead of sending it with an empty
  // value.
  auto headers = [](const std::string& version, const std::string& method, const std::string& name = "") {
    httplib::Headers h = bearer();
    if (!version.empty()) h.emplace("MCP-Protocol-Version", version);
    h.emplace("Mcp-Method", method);
    if (!name.empty()) h.emplace("Mcp-Name", name);
    return h;
  };
  const std::string args = std::string(R"({"numero":")") + kTicket + R"("})";
  const std::string callParams = R"("name":"get_chamado","arguments":)" + args + "," + meta;
  // Each refusal row should differ from a good request in one respect. In the disagreeing row the
  // header names pesquisar_chamados while the body calls get_chamado. In the unknown-version row
  // header and body both say 2099-01-01, so the version itself is refused and not a mismatch.
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string needle;  // a piece of the answer
  } cases[] = {
      {"discover", headers("2026-07-28", "server/discover"), request("server/discover", meta), 200,
       R"("supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])"},
      {"tools/list", headers("2026-07-28", "tools/list"), request("tools/list", meta), 200,
       R"("cacheScope":"public","resultType":"complete","ttlMs":)"},
      {"ping is gone", headers("2026-07-28", "ping"), request("ping", meta), 404, R"("code":-32601)"},
      {"initialize is gone", headers("2026-07-28", "initialize"), request("initialize", meta), 404,
       R"("id":7,"error":{"code":-32601)"},
      {"a header that disagrees", headers("2026-07-28", "tools/call", "pesquisar_chamados"),
       request("tools/call", callParams), 400, R"("id":7,"error":{"code":-32020)"},
      {"no _meta", headers("2026-07-28", "tools/list"), request("tools/list", ""), 400, R"("code":-32602)"},
      {"an unknown version", headers("2099-01-01", "tools/list"),
       request("tools/list",
               R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
       400, R"("code":-32022,"data":{"requested":"2099-01-01")"},
      {"initialize without _meta is the negotiated era", bearer(),
       R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})", 200,
       R"("protocolVersion":"2025-11-25")"},
  };
  for (const auto& c : cases) {
    auto res = d.client().Post("/mcp", c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
    EXPECT_NE(res->body.find(c.needle), std::string::npos) << c.what << ": " << res->body;
  }

  // The tool's result is stdio's, with the era's members after it.
  auto stdio = testing::runDeskrelay(sim.url, testing::toolCallLine(7, "get_chamado", args), testing::loopbackOnlyEnv());
  const auto lines = testing::splitLines(stdio.out);
  ASSERT_EQ(lines.size(), 1u);
  // Guards the cut below, which removes exactly the two braces that close the result and the whole
  // response.
  ASSERT_TRUE(lines[0].ends_with("}}"));
  auto res = d.client().Post("/mcp", headers("2026-07-28", "tools/call", "get_chamado"),
                             request("tools/call", callParams), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The expected body is the standard-input line with its last two braces dropped, the two extra
  // members appended, and both braces put back. A line ending in "isError":false}} would thus
  // become "isError":false,"_meta":{...},"resultType":"complete"}}.
  EXPECT_EQ(res->body,
            lines[0].substr(0, lines[0].size() - 2) +
                R"(,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"deskrelay","version":"1.0.0"}},"resultType":"complete"}})");
  // Waits for the log line instead of reading the log once, since the response may reach the
  // client before the line is captured.
  EXPECT_TRUE(d.waitForLog("tools/call get_chamado 200", std::chrono::seconds(30))) << d.err();
}

TEST_F(HttpE2E, BasicCredentialsLogInAsThatUser) {
  Simulator sim;
  // The service account's password is wrong: only the caller's own works.
  HttpDeskrelay d({}, env(sim.url, {"QUALITOR_PASS=not-the-password"}));
  ASSERT_TRUE(d.ready()) << d.err();
  const std::string body = call("get_chamado", std::string(R"({"numero":")") + kTicket + R"("})");
  auto own = d.client().Post("/mcp", basic("demo", "demo"), body, "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  // The answer is looked up under id 7, the default that call() put into the body.
  auto a = testing::toolAnswer(own->body + "", 7);
  EXPECT_TRUE(a.parsed) << own->body;
  EXPECT_FALSE(a.isError) << own->body;
  EXPECT_NE(a.text.find(std::string("# Chamado #") + kTicket), std::string::npos);

  // A login the help desk refuses is the caller's 401, with the call's id.
  auto refused = d.client().Post("/mcp", basic("demo", "wrong-password"), body, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // Counts the header's separate occurrences; get_header_value() would return one of them and
  // could not show that both are there.
  EXPECT_EQ(refused->get_header_value_count("WWW-Authenticate"), 2u);
  EXPECT_EQ(refused->body,
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"Unauthorized: the help desk refused the login"}})");

  // The service account's refused login is no fault of the token's holder:
  // it stays the tool's error.
  auto service = d.client().Post("/mcp", bearer(), body, "application/json");
  ASSERT_TRUE(service);
  // The same body that brought a 401 with a bad password brings a 200 here, because the failed
  // login belongs to the service account. The failure shows only in the result's isError.
  EXPECT_EQ(service->status, 200);
  EXPECT_TRUE(testing::toolAnswer(service->body, 7).isError) << service->body;

  // One log line per request, naming the caller without any secret.
  d.terminate();
  // The log is read after the process has ended, so that searches for absent strings and the exact
  // line counts below cover all of the run.
  ASSERT_TRUE(d.exited(std::chrono::seconds(30)));
  EXPECT_EQ(d.exitCode(), 0);
  const std::string log = d.err();
  // Besides the credentials, the list holds the header name, the argument name and the ticket
  // number, so the log may not repeat the content of a call either.
  for (const std::string secret : {"demo:demo", "wrong-password", "not-the-password", kToken,
                                   "ZGVtbzpkZW1v", "Authorization", "numero", kTicket}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  size_t calls = 0, refusals = 0;
  for (const auto& line : testing::splitLines(log)) {
    if (line.find(" POST /mcp tools/call get_chamado 200 ") != std::string::npos) ++calls;
    if (line.find(" POST /mcp tools/call get_chamado 401 ") != std::string::npos) ++refusals;
  }
  // Three requests were sent: the user's own login and the bearer call both end in 200, the wrong
  // password in 401. A tool error still counts as a 200 line.
  EXPECT_EQ(calls, 2u) << log;
  EXPECT_EQ(refusals, 1u) << log;
  EXPECT_NE(log.find(" user=demo\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" token=2\n"), std::string::npos) << log;
}

// Here the server must end by itself with a message. The two rows with faulty options expect exit
// code 2, the others 1.
TEST_F(HttpE2E, StartRefusals) {
  const std::string open = dir_ + "/tokens-open";
  std::ofstream(open) << kToken << "\n";
  // Readable by group and others, which is the condition the first row expects to be refused. The
  // file holds the real token, so the later check that messages do not quote it has something to
  // find.
  chmod(open.c_str(), 0644);
  struct Case {
    std::string what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int code;
    std::string says;
  } cases[] = {
      {"readable tokens file", {"--http", "127.0.0.1:9"}, {"DESKRELAY_HTTP_TOKENS_FILE=" + open}, 1,
       "other users"},
      {"missing tokens file", {"--http", "127.0.0.1:9"}, {"DESKRELAY_HTTP_TOKENS_FILE=" + open + "x"}, 1,
       "cannot open the tokens file"},
      {"plain HTTP off loopback", {"--http", "0.0.0.0:9"}, {}, 1, "--allow-plain-http"},
      {"a time limit that cannot work", {"--http", "127.0.0.1:9"}, {"QUALITOR_TIMEOUT=ten"}, 1,
       "error: QUALITOR_TIMEOUT is \"ten\""},
      {"half of TLS", {"--http", "9", "--tls-cert", "c.pem"}, {}, 2, "go together"},
      {"unknown flag", {"--http", "9", "--verbose"}, {}, 2, "unknown option"},
  };
  // A copy of the binary without the module beside it.
  const std::string lone = dir_ + "/lone/deskrelay";
  std::filesystem::create_directories(dir_ + "/lone");
  // Without overwrite_existing, copy_file would throw if a copy were already there.
  std::filesystem::copy_file(testing::deskrelayBinary(), lone,
                             std::filesystem::copy_options::overwrite_existing);
  {
    auto r = testing::runProcess({lone, "--http", "127.0.0.1:9"}, "", {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the HTTP mode is not installed"), std::string::npos) << r.err;
    // The standard-input server does not need it.
    auto v = testing::runProcess({lone, "--version"}, "", {}, std::chrono::seconds(30));
    EXPECT_EQ(v.exitCode, 0);
  }
  for (auto& c : cases) {
    std::vector<std::string> argv = {testing::deskrelayBinary()};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    // The time limit matters because a server that wrongly accepted its settings would go on
    // running instead of exiting.
    auto r = testing::runProcess(argv, "", c.env, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, c.code) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << c.what;
    // Refusals belong on standard error; standard output must stay empty.
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST_F(HttpE2E, ServesHttpsWithTheGivenCertificate) {
  Simulator sim;
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  // The client connects to an IP address, so the certificate has to name that address for
  // verification to succeed.
  ASSERT_EQ(testing::makeCertificate("IP:127.0.0.1", cert, key).exitCode, 0);
  HttpDeskrelay d({"--tls-cert", cert, "--tls-key", key}, env(sim.url));
  // ready() would not work here, since its /healthz probe uses plain HTTP.
  ASSERT_TRUE(d.waitForLog("deskrelay: listening on https://127.0.0.1:", std::chrono::seconds(30))) << d.err();
  httplib::SSLClient c("127.0.0.1", d.port());
  // The server's own certificate serves as the trusted authority, so verification does not depend
  // on the machine's certificate store.
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  auto res = c.Post("/mcp", bearer(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(res) << d.err();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // Plain HTTP to the TLS port gets nothing useful.
  auto plain = d.client().Post("/mcp", bearer(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                               "application/json");
  // Either outcome is accepted, no response or a status other than 200. The empty result is tested
  // first because it has no status to read.
  EXPECT_TRUE(!plain || plain->status != 200);
}

TEST_F(HttpE2E, ClientThatGoesFreesItsWorker) {
  // The help desk would keep the one worker for ten minutes.
  Simulator sim({"--delay-ms", "600000", "--fault-on", "query", "--verbose"}, Stream::capture());
  // One worker makes the second call depend on the first being dropped. The 600-second limit
  // matches the simulator's 600,000 ms, so the tool's own time-out does not free the worker early
  // and hide a failure.
  HttpDeskrelay d({"--workers", "1"}, env(sim.url, {"QUALITOR_TIMEOUT=600"}));
  ASSERT_TRUE(d.ready()) << d.err();
  // A raw socket lets the test close the connection while the answer is still outstanding; the
  // library's Post() would block until it had one.
  const int fd = testing::connectTo(d.port());
  ASSERT_GE(fd, 0);
  const std::string body = call("get_chamado", std::string(R"({"numero":")") + kTicket + R"("})");
  const std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          std::string(kToken) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would kill the test program. The cast keeps the comparison signed, as send() returns -1
  // on failure.
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Once the help desk holds the query, the call is waiting on it; its client goes.
  const bool held = sim.process->waitForCaptured("helpdesk-sim: getSqlQueryResult held", Clock::now() + std::chrono::seconds(30));
  // The socket is closed before `held` is asserted, so it is not leaked when the assertion ends
  // the test early.
  close(fd);
  ASSERT_TRUE(held) << sim.process->captured() << d.err();
  // The next call gets the worker instead of waiting behind the first.
  auto next = d.client().Post("/mcp", bearer(), call("no_such_tool", "{}"), "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->body.find("no_such_tool"), std::string::npos) << next->body;
  EXPECT_TRUE(d.waitForLog(" POST /mcp tools/call get_chamado 499 ", std::chrono::seconds(30))) << d.err();
}

TEST_F(HttpE2E, TerminationLetsTheRunningCallFinish) {
  // Three seconds keep the call open long enough for the signal to arrive while it runs.
  Simulator sim({"--delay-ms", "3000", "--fault-on", "query", "--verbose"}, Stream::capture());
  HttpDeskrelay d({"--workers", "2"}, env(sim.url));
  ASSERT_TRUE(d.ready()) << d.err();
  // The thread writes these two and the test reads them only after join(), so they need no lock. A
  // request without a response leaves the status at 0.
  int status = 0;
  std::string body;
  // Until join() the checks must be EXPECT and not ASSERT: an early return would destroy a
  // joinable std::thread, which terminates the program. The lambda also refers to locals of this
  // test.
  std::thread running([&] {
    auto res = d.client().Post("/mcp", bearer(),
                               call("get_chamado", std::string(R"({"numero":")") + kTicket + R"("})"),
                               "application/json");
    if (res) {
      status = res->status;
      body = res->body;
    }
  });
  // The help desk holds the query for its delay: the call is under way.
  EXPECT_TRUE(sim.process->waitForCaptured("helpdesk-sim: getSqlQueryResult held", Clock::now() + std::chrono::seconds(30)))
      << sim.process->captured();
  d.terminate();
  EXPECT_TRUE(d.waitForLog("deskrelay: stopping: ", std::chrono::seconds(30))) << d.err();
  running.join();
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(testing::toolAnswer(body, 7).isError) << body;
  ASSERT_TRUE(d.exited(std::chrono::seconds(30)));
  EXPECT_EQ(d.exitCode(), 0) << d.err();
  // The stop came first, and the call was answered after it.
  const std::string log = d.err();
  const size_t stopping = log.find("deskrelay: stopping: ");
  const size_t answered = log.find(" POST /mcp tools/call get_chamado 200 ");
  ASSERT_NE(answered, std::string::npos) << log;
  // Offsets in the log stand for order in time. If the stopping line were missing, its offset
  // would be npos, the largest value, and this check would fail as well.
  EXPECT_LT(stopping, answered) << log;
}

}  // namespace
}  // namespace deskrelay
