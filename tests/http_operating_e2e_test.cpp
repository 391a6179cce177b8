// What operators see of deskrelay --http, end to end against the simulator:
// the numbers on --metrics (scraped directly, by promtool and by a real
// Prometheus), the counters each kind of call moves, the JSON request log,
// and the tokens file re-read on SIGHUP.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json.h"
#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/run.h"


namespace deskrelay {
namespace {

using testing::Simulator;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace json = protocol::json;

// Both tokens share the text "operating-token", which the JSON log test and the SIGHUP test search
// for in the captured log. Keep that prefix in any new token, or those searches would pass without
// looking for it.
constexpr char kTokenA[] = "operating-token-a-3f9d0c1b7e25";
constexpr char kTokenB[] = "operating-token-b-81c4a6e0d9f3";
constexpr char kTicket[] = "1081120";

// Replaces the file in one step, readable by its owner only.
void writeTokens(const std::string& path, const std::string& text) {
  // The temporary name lies in the same directory, so the rename stays on one file system and a
  // reader of `path` finds either the old file or the new one, never half of one.
  const std::string next = path + ".next";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the mode is set and the file is moved into place.
  std::ofstream(next) << text;
  // Set before the rename, so the file never stands at its final path with a wider mode. It also
  // means that each call undoes an earlier chmod on `path`.
  chmod(next.c_str(), 0600);
  std::filesystem::rename(next, path);
}

// The search moves on by one character after a match, so overlapping matches count: "aaa" holds
// "aa" twice.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Waits until `done` holds, asking at most every 20 ms for `limit`.
bool waitFor(const std::function<bool()>& done, milliseconds limit = seconds(30)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Asks once more after the deadline, so a condition that came true during the last sleep still
  // counts, and a limit of zero still asks once.
  return done();
}

// A program running in the background, its standard error captured;
// killed when this goes.
std::unique_ptr<testing::Process> background(std::vector<std::string> argv, const std::vector<std::string>& env) {
  // A failed start is recorded as a test failure with its reason but does not end the test; the
  // caller gets null and has to check for it.
  std::string why;
  auto p = testing::Process::start({std::move(argv), env, testing::Stream::null(), testing::Stream::null(),
                                    testing::Stream::capture()},
                                   &why);
  if (!p) ADD_FAILURE() << why;
  return p;
}

// The series of one exposition, by name and labels as written.
using Series = std::map<std::string, double>;

// Lines that are empty or start with '#' are skipped. The rest are cut at the last space, so a
// label value may hold spaces: `a{b="x y"} 3` gives the key `a{b="x y"}` and the value 3. A line
// with a timestamp after its value would be cut in the wrong place, and text that is not a number
// makes std::stod throw.
Series parseExposition(const std::string& text) {
  Series out;
  for (const std::string& line : testing::splitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// This and the next three helpers build keys for a Series. The keys are compared as plain text, so
// label order and quoting have to match the exposition exactly. The version defaults to the one
// counted for requests that were read; rows for requests refused earlier pass "".
std::string operation(const std::string& method, const std::string& tool, const std::string& error,
                      const std::string& version = "2025-03-26") {
  return "mcp_server_operation_duration_seconds_count{mcp_method_name=\"" + method + "\",gen_ai_tool_name=\"" +
         tool + "\",error_type=\"" + error + "\",mcp_protocol_version=\"" + version + "\"}";
}
std::string response(int code) { return "deskrelay_http_responses_total{code=\"" + std::to_string(code) + "\"}"; }
std::string rejected(const std::string& reason) {
  return "deskrelay_calls_rejected_total{reason=\"" + reason + "\"}";
}
std::string helpdesk(const std::string& request, const std::string& outcome) {
  return "deskrelay_helpdesk_request_duration_seconds_count{request=\"" + request + "\",outcome=\"" + outcome +
         "\"}";
}

// Both `name` and `arguments` go in unescaped, so `arguments` has to be a complete JSON value such
// as {} and `name` must hold nothing that needs escaping.
std::string call(const std::string& name, const std::string& arguments, int id = 7) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}
const std::string kTicketCall = call("get_chamado", std::string(R"({"numero":")") + kTicket + R"("})");
const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

httplib::Headers bearer(const std::string& token = kTokenA) { return {{"Authorization", "Bearer " + token}}; }

// deskrelay --http on free loopback ports, --metrics on one of its own.
class Server {
 public:
  // The ports are chosen before the start because they go on the command line, and the clients
  // below need them too. Extra arguments follow the fixed ones. If the start fails, proc_ stays
  // null: ready(), stop() and err() cope with that, but proc() does not, so check ready() before
  // using it.
  Server(const std::string& url, const std::string& tokens, std::vector<std::string> args = {})
      : port_(testing::freeLoopbackPort()), metricsPort_(testing::freeLoopbackPort()) {
    std::vector<std::string> argv = {testing::deskrelayBinary(), "--http", "127.0.0.1:" + std::to_string(port_),
                                     "--metrics", std::to_string(metricsPort_)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = testing::helpDeskEnv(url, testing::loopbackOnlyEnv());
    env.push_back("DESKRELAY_HTTP_TOKENS_FILE=" + tokens);
    proc_ = background(std::move(argv), env);
  }

  // Waits until it says both listeners are up (the metrics line comes
  // last) and /healthz answers; false if it ended first.
  bool ready() {
    if (!proc_ || !proc_->waitForCaptured("/metrics\n", Clock::now() + seconds(30))) return false;
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/healthz");
    // A Result without a response converts to false, so it is tested before its status is read;
    // the other helpers do the same.
    return r && r->status == 200;
  }

  // Every call makes a new client, so post() can run on two threads at once, as the busy row does,
  // without sharing a connection.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(seconds(60));
    return c;
  }
  httplib::Result post(const std::string& body, const httplib::Headers& headers = bearer()) const {
    return client().Post("/mcp", headers, body, "application/json");
  }
  // A failed scrape gives an empty text, and so an empty Series from scrape(). Tests check for
  // that first, because every counter would otherwise look like zero.
  std::string metricsText() const {
    httplib::Client c("127.0.0.1", metricsPort_);
    auto r = c.Get("/metrics");
    return r && r->status == 200 ? r->body : std::string();
  }
  Series scrape() const { return parseExposition(metricsText()); }

  int metricsPort() const { return metricsPort_; }
  testing::Process& proc() { return *proc_; }
  // Asks it to stop; its exit status, or -1.
  int stop() { return proc_ ? proc_->stop(Clock::now() + seconds(30)).code : -1; }
  std::string err() const { return proc_ ? proc_->captured() : ""; }

 private:
  int port_, metricsPort_;
  std::unique_ptr<testing::Process> proc_;
};

class HttpOperating : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::makeTempDir("/tmp/http-operating");
    ASSERT_FALSE(dir_.empty());
  }
  // The directory and the number are shared by the whole suite. Counting up gives each call a path
  // of its own, so one test's rewrites cannot reach another test's server.
  std::string tokensFile(const std::string& text) {
    const std::string path = dir_ + "/tokens." + std::to_string(++files_);
    writeTokens(path, text);
    return path;
  }
  static inline std::string dir_;
  static inline int files_ = 0;
};

// --- the counters each kind of call moves -----------------------------------------

TEST_F(HttpOperating, EachCallMovesItsCounters) {
  // Every help desk request takes 300 ms, so a call is still running when
  // the busy row's call arrives; one worker and no queue make that a 503.
  Simulator sim({"--delay-ms", "300"});
  Server d(sim.url, tokensFile(std::string(kTokenA) + "\n"), {"--workers", "1", "--queue", "0"});
  ASSERT_TRUE(d.ready()) << d.err();

  // `moves` lists the complete change expected in the watched series, not a sample of it. `send`
  // is a function so that the request goes out only after the first scrape of its row.
  struct Row {
    std::string what;
    std::function<httplib::Result()> send;
    int status;
    bool whileBusy;  // sent while another call holds the one worker
    std::map<std::string, double> moves;
  };
  const std::string ok = operation("tools/call", "get_chamado", "");
  // The rows run in order against one server and are judged by differences, so earlier totals do
  // not matter. A ticket call costs one login and two queries. Failures inside the protocol, such
  // as a tool error or an unknown method, still answer 200 and show only in the error label; the
  // unknown method is counted as _OTHER, not under the name the client sent.
  const std::vector<Row> rows = {
      {"success", [&] { return d.post(kTicketCall); }, 200, false,
       {{ok, 1}, {response(200), 1}, {helpdesk("login", "ok"), 1}, {helpdesk("query", "ok"), 2}}},
      {"tool error", [&] { return d.post(call("get_chamado", "{}")); }, 200, false,
       {{operation("tools/call", "get_chamado", "tool_error"), 1}, {response(200), 1}}},
      {"tools/list", [&] { return d.post(kList); }, 200, false,
       {{operation("tools/list", "", ""), 1}, {response(200), 1}}},
      {"unknown method", [&] { return d.post(R"({"jsonrpc":"2.0","id":3,"method":"no/such"})"); }, 200, false,
       {{operation("_OTHER", "", "-32601"), 1}, {response(200), 1}}},
      {"unknown token", [&] { return d.post(kList, bearer(kTokenB)); }, 401, false,
       {{operation("", "", "4xx", ""), 1}, {response(401), 1}, {rejected("unauthenticated"), 1}}},
      {"credentials the help desk refuses",
       [&] { return d.post(kTicketCall, {httplib::make_basic_authentication_header("demo", "wrong")}); }, 401,
       false,
       {{operation("tools/call", "get_chamado", "_OTHER"), 1},
        {response(401), 1},
        {rejected("unauthenticated"), 1},
        {helpdesk("login", "fault"), 1}}},
      // Refused by its Content-Length before its head is whole: no MCP
      // request was read.
      {"too large", [&] { return d.post(std::string(1024 * 1024 + 1, ' ')); }, 413, false,
       {{response(413), 1}, {rejected("too_large"), 1}}},
      {"not JSON", [&] { return d.post("tools/list"); }, 400, false,
       {{operation("", "", "-32600", ""), 1}, {response(400), 1}, {rejected("bad_request"), 1}}},
      {"foreign origin", [&] {
         // The token is valid, so the 403 can only come from the Origin header.
         auto h = bearer();
         h.emplace("Origin", "https://evil.example");
         return d.post(kList, h);
       }, 403, false,
       {{operation("", "", "4xx", ""), 1}, {response(403), 1}, {rejected("forbidden"), 1}}},
      // The call that holds the worker is counted too: a success.
      {"busy", [&] { return d.post(kTicketCall); }, 503, true,
       {{operation("tools/call", "get_chamado", "-32000"), 1},
        {response(503), 1},
        {rejected("busy"), 1},
        {ok, 1},
        {response(200), 1},
        {helpdesk("login", "ok"), 1},
        {helpdesk("query", "ok"), 2}}},
  };
  // These are prefixes. For the histograms they end in _count, which leaves out the _sum and
  // _bucket series, whose changes depend on timing.
  const std::vector<std::string> watched = {"mcp_server_operation_duration_seconds_count",
                                            "deskrelay_http_responses_total", "deskrelay_calls_rejected_total",
                                            "deskrelay_helpdesk_request_duration_seconds_count"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Taken before the holder starts, so in the busy row the difference covers both calls: one 503
    // and one 200.
    const Series before = d.scrape();
    ASSERT_FALSE(before.empty());
    std::thread holder;
    if (row.whileBusy) {
      holder = std::thread([&] {
        auto r = d.post(kTicketCall);
        EXPECT_TRUE(r && r->status == 200);
      });
      // The holder's call is on the worker, its connection open.
      ASSERT_TRUE(waitFor([&] {
        // Without this wait the row's own call could reach the worker first and get the 200 meant
        // for the holder. The test for the key comes first because at() throws when it is absent.
        const Series s = d.scrape();
        return s.contains("deskrelay_calls_running") && s.at("deskrelay_calls_running") == 1 &&
               s.at("deskrelay_connections_open") >= 1;
      })) << d.metricsText();
    }
    auto r = row.send();
    // Joined before the next scrape, so that the holder's call has been answered by then, and
    // before the assertion below, since leaving the scope with an unjoined std::thread ends the
    // whole program.
    if (holder.joinable()) holder.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status) << r->body;
    // Every counter moves by what the row says, and no other one moves.
    const Series after = d.scrape();
    // Walks the later scrape, because a series may appear only with its first event.
    for (const auto& [name, value] : after) {
      bool counted = false;
      for (const std::string& w : watched) counted = counted || name.starts_with(w);
      if (!counted) continue;
      // A series absent before counts from 0. For example, if the 503 series first appears in the
      // busy row, it goes from 0 to 1 and matches the wanted 1. A series the row does not name
      // wants 0, so a stray movement fails.
      const double was = before.contains(name) ? before.at(name) : 0;
      const double want = row.moves.contains(name) ? row.moves.at(name) : 0;
      EXPECT_EQ(value - was, want) << name;
    }
    // The loop above sees only series that exist, so an expected one that never appeared would go
    // unnoticed without this.
    for (const auto& [name, value] : row.moves) EXPECT_TRUE(after.contains(name)) << name;
    EXPECT_EQ(after.at("deskrelay_calls_running"), 0);
    EXPECT_EQ(after.at("deskrelay_calls_queued"), 0);
  }
  EXPECT_EQ(d.stop(), 0) << d.err();
}

// --- the exposition: promtool, and a real Prometheus ---------------------------------

std::string findProgram(const char* name) {
  // Looks in these three directories in order and not along PATH. An empty result makes the
  // Prometheus test skip instead of fail.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

TEST_F(HttpOperating, PrometheusScrapesTheCallHistogram) {
  const std::string prometheus = findProgram("prometheus"), promtool = findProgram("promtool");
  if (prometheus.empty() || promtool.empty()) {
    GTEST_SKIP() << "prometheus or promtool not installed (Debian package prometheus)";
  }
  Simulator sim;
  Server d(sim.url, tokensFile(std::string(kTokenA) + "\n"));
  ASSERT_TRUE(d.ready()) << d.err();
  // The two counts differ, so a query that picked up the wrong method's series would not match by
  // chance.
  constexpr int kLists = 7, kTickets = 3;
  for (int i = 0; i < kLists; ++i) {
    auto r = d.post(kList);
    ASSERT_TRUE(r && r->status == 200);
  }
  for (int i = 0; i < kTickets; ++i) {
    auto r = d.post(kTicketCall);
    ASSERT_TRUE(r && r->status == 200);
  }

  // promtool on what the real server says.
  const std::string exposition = d.metricsText();
  ASSERT_FALSE(exposition.empty());
  // promtool reads the exposition from its standard input. Its output has to be empty as well as
  // its exit status 0, so a mere style remark on a metric's name or help text also fails the test.
  const testing::RunResult check = testing::runProcess({promtool, "check", "metrics"}, exposition);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "") << "promtool's remarks";

  const std::string pdir = testing::makeTempDir(dir_ + "/prometheus");
  ASSERT_FALSE(pdir.empty());
  // The file is closed at the end of this statement, before Prometheus starts and reads it.
  // Prometheus refuses a scrape timeout longer than the interval, so the two have to be changed
  // together.
  std::ofstream(pdir + "/prometheus.yml") << "global:\n  scrape_interval: 500ms\n  scrape_timeout: 400ms\n"
                                          << "scrape_configs:\n  - job_name: deskrelay\n    static_configs:\n"
                                          << "      - targets: ['127.0.0.1:" << d.metricsPort() << "']\n";
  const int webPort = testing::freeLoopbackPort();
  const auto p = background({prometheus, "--config.file=" + pdir + "/prometheus.yml",
                             "--storage.tsdb.path=" + pdir + "/data",
                             "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                            {});
  ASSERT_TRUE(p);
  // Gives "" while Prometheus is not yet answering, which value() turns into "" too, so the wait
  // below simply asks again.
  const auto query = [&](const std::string& q) -> std::string {
    httplib::Client c("127.0.0.1", webPort);
    auto r = c.Get("/api/v1/query", httplib::Params{{"query", q}}, httplib::Headers{});
    return r && r->status == 200 ? r->body : std::string();
  };
  // The value of a one-sample vector, or "".
  const auto value = [&](const std::string& q) -> std::string {
    // Walks data, result, the one sample and its value, which is a pair such as
    // [1718193600.0,"7"]. The time is a number and the reading a string, so keeping the string
    // picks out "7". A result with no samples or several gives "".
    const std::string body = query(q);
    auto doc = json::Document::parse(body);
    if (!doc) return "";
    std::string v;
    doc->root().forEach([&](json::Value data) {
      if (data.name() != "data") return;
      data.forEach([&](json::Value result) {
        if (result.name() != "result" || result.size() != 1) return;
        result.forEach([&](json::Value sample) {
          sample.forEach([&](json::Value m) {
            if (m.name() != "value") return;
            m.forEach([&](json::Value x) {
              if (x.isString()) v = std::string(x.text());
            });
          });
        });
      });
    });
    return v;
  };
  // sum() folds series that differ in other labels into one sample, which value() needs.
  const std::string lists = R"(sum(mcp_server_operation_duration_seconds_count{mcp_method_name="tools/list"}))";
  const std::string tickets =
      R"(sum(mcp_server_operation_duration_seconds_count{mcp_method_name="tools/call",gen_ai_tool_name="get_chamado",error_type=""}))";
  // Also stops waiting if Prometheus ends early. That alone would pass here, but the queries below
  // then get "" and fail.
  EXPECT_TRUE(waitFor([&] { return !p->running() || value(lists) == std::to_string(kLists); }, seconds(60)))
      << value(lists) << "\n" << query("up") << "\n" << p->captured();
  // Needs no wait of its own: all calls were made before Prometheus started, so the scrape that
  // showed the lists carried the tickets too.
  EXPECT_EQ(value(tickets), std::to_string(kTickets));
  EXPECT_EQ(value(R"(up{job="deskrelay"})"), "1");
  EXPECT_EQ(value("deskrelay_build_info"), "1");
  EXPECT_EQ(d.stop(), 0) << d.err();
}

// --- the JSON log -----------------------------------------------------------------

TEST_F(HttpOperating, JsonLogLinesParseAndCarryTheCall) {
  Simulator sim;
  Server d(sim.url, tokensFile(std::string(kTokenA) + "\n"), {"--log-format", "json"});
  ASSERT_TRUE(d.ready()) << d.err();
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  auto h = bearer();
  // The header is made of version, trace id, parent id and flags, joined by dashes; only the trace
  // id is looked for in the log.
  h.emplace("traceparent", "00-" + trace + "-00f067aa0ba902b7-01");
  auto ticket = d.post(kTicketCall, h);
  ASSERT_TRUE(ticket && ticket->status == 200);
  auto refused = d.post(kList, bearer(kTokenB));
  ASSERT_TRUE(refused && refused->status == 401);
  // A client's method name with a quote, a control character and bytes
  // that are not UTF-8 still makes one JSON line.
  auto odd = d.post("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"a\\\"b\\u0007c\xff\"}");
  // Only an answer is required here, whatever its status; the point is the log line checked at the
  // end.
  ASSERT_TRUE(odd);
  EXPECT_EQ(d.stop(), 0) << d.err();

  std::vector<std::string> requests;
  for (const std::string& line : testing::splitLines(d.err())) {
    // The server's own plain messages start this way even with the JSON format chosen, so they are
    // left out of the parsing.
    if (line.starts_with("deskrelay: ")) continue;
    // Every line is JSON; those of /mcp are the calls above.
    auto doc = json::Document::parse(line);
    EXPECT_TRUE(doc && doc->root().isObject()) << line;
    if (line.find(R"("path":"/mcp")") != std::string::npos) requests.push_back(line);
  }
  // The indexes below rely on exactly three lines, in the order of the calls; each call was
  // answered before the next was sent.
  ASSERT_EQ(requests.size(), 3u) << d.err();
  // Members are sorted by their JSON type, so a null can be told from a member that is missing or
  // an empty string. Other types are dropped.
  struct Fields {
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    std::vector<std::string> nulls;
  };
  std::vector<Fields> parsed;
  for (const std::string& line : requests) {
    auto doc = json::Document::parse(line);
    ASSERT_TRUE(doc && doc->root().isObject()) << line;
    Fields f;
    doc->root().forEach([&](json::Value m) {
      const std::string name(m.name());
      if (m.isString()) {
        f.text[name] = std::string(m.text());
      } else if (m.isNumber()) {
        f.number[name] = std::stod(std::string(m.raw()));
      } else if (m.isNull()) {
        f.nulls.push_back(name);
      }
    });
    parsed.push_back(std::move(f));
  }
  const Fields& t = parsed[0];
  EXPECT_EQ(t.text.at("rpc_method"), "tools/call");
  EXPECT_EQ(t.text.at("tool"), "get_chamado");
  // The log identifies the caller as token=1 and not by the token's text.
  EXPECT_EQ(t.text.at("caller"), "token=1");
  EXPECT_EQ(t.text.at("trace_id"), trace);
  EXPECT_EQ(t.text.at("protocol_version"), "2025-03-26");
  EXPECT_EQ(t.number.at("status"), 200);
  EXPECT_EQ(t.number.at("result_bytes"), static_cast<double>(ticket->body.size()));
  EXPECT_GT(t.number.at("helpdesk_ms"), 0);
  // Time spent on the help desk is part of the whole duration, so it cannot exceed it.
  EXPECT_GE(t.number.at("duration_ms"), t.number.at("helpdesk_ms"));

  const Fields& r = parsed[1];
  EXPECT_EQ(r.number.at("status"), 401);
  EXPECT_EQ(r.number.at("helpdesk_ms"), 0);
  // The refused call keeps these members and sets them to null; leaving them out would fail here.
  for (const char* none : {"caller", "rpc_method", "tool", "trace_id"}) {
    EXPECT_NE(std::find(r.nulls.begin(), r.nulls.end(), none), r.nulls.end()) << none;
  }
  // The quote and the control character (\a is byte 0x07) come back unchanged after parsing, while
  // the invalid byte 0xFF has become U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(parsed[2].text.at("rpc_method"), "a\"b\ac\xEF\xBF\xBD");
  // No token in any line.
  EXPECT_EQ(d.err().find("operating-token"), std::string::npos);
}

// --- SIGHUP: the tokens file re-read ---------------------------------------------------

TEST_F(HttpOperating, SighupRereadsTheTokensFile) {
  Simulator sim;
  const std::string tokens = tokensFile(std::string(kTokenA) + "\n");
  Server d(sim.url, tokens);
  ASSERT_TRUE(d.ready()) << d.err();
  // Sends tools/list, which asks for no ticket, so the status depends on the token alone; -1 means
  // no response came.
  const auto status = [&](const std::string& token) {
    auto r = d.post(kList, bearer(token));
    return r ? r->status : -1;
  };
  // The n-th re-read has been logged.
  const auto hup = [&](const std::string& says, size_t n) {
    // The signal is handled in the server's own time, so the log line is what shows that the
    // re-read is over. The log keeps its earlier lines, so `n` has to be the total expected so
    // far; a repeated number would be met by an old line at once.
    d.proc().signal(SIGHUP);
    return d.proc().waitForCaptured([&](std::string_view log) { return count(std::string(log), says) >= n; },
                                    Clock::now() + seconds(30));
  };
  const std::string reread = "deskrelay: SIGHUP: tokens file re-read\n";
  const std::string kept = "deskrelay: SIGHUP: the tokens file is not used, the tokens in force stay: ";
  EXPECT_EQ(status(kTokenA), 200);
  EXPECT_EQ(status(kTokenB), 401);

  // B added, A removed.
  writeTokens(tokens, std::string("# rotated\n") + kTokenB + "\n");
  // The comment line in the new file is accepted beside the token. The path is the same but the
  // rename made it a new file, so the server has to open it again by name.
  ASSERT_TRUE(hup(reread, 1)) << d.err();
  EXPECT_EQ(status(kTokenB), 200);
  EXPECT_EQ(status(kTokenA), 401);

  // Files that break the rules keep B, each saying why.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"a token too short", "short\n"},
      {"no token", "# nothing\n\n"},
      {"a token twice", std::string(kTokenA) + "\n" + kTokenA + "\n"},
  };
  // Counts the refusals over the rest of the test: 1 to 3 in the loop and 4 for the file with the
  // wrong mode.
  size_t kepts = 0;
  for (const auto& [what, text] : broken) {
    SCOPED_TRACE(what);
    writeTokens(tokens, text);
    ASSERT_TRUE(hup(kept, ++kepts)) << d.err();
    EXPECT_EQ(status(kTokenB), 200);
    // In the last case the file names A twice, so a 401 for A shows that nothing was taken from a
    // refused file.
    EXPECT_EQ(status(kTokenA), 401);
  }
  // Readable by others: kept as well.
  writeTokens(tokens, std::string(kTokenA) + "\n");
  // Done after the write, which itself sets 0600. The text is valid, so the mode is the only
  // reason left to refuse it.
  chmod(tokens.c_str(), 0644);
  ASSERT_TRUE(hup(kept, ++kepts)) << d.err();
  EXPECT_EQ(status(kTokenB), 200);
  EXPECT_EQ(status(kTokenA), 401);

  // Mended: in force at the next signal, and the server still stops cleanly.
  chmod(tokens.c_str(), 0600);
  // The text is unchanged since the last refusal and only the mode is mended. This is the second
  // successful re-read, hence 2, and it replaces the set: A is accepted again and B no longer is.
  ASSERT_TRUE(hup(reread, 2)) << d.err();
  EXPECT_EQ(status(kTokenA), 200);
  EXPECT_EQ(status(kTokenB), 401);
  EXPECT_EQ(d.stop(), 0) << d.err();
  // Read once it has ended, when the log is all there.
  EXPECT_EQ(d.err().find("operating-token"), std::string::npos);
}

}  // namespace
}  // namespace deskrelay
