// The simulator binary on loopback: login, query, the answer's shape, the
// faults, the injection oracle, the database file, the fault modes and TLS.
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/envelopes.h"
#include "tests/support/process.h"
#include "tests/support/run.h"
#include "tests/support/tool_statements.h"

namespace {

using deskrelay::testing::Clock;
using deskrelay::testing::Process;
using deskrelay::testing::runProcess;
using deskrelay::testing::Stream;
using deskrelay::testing::simulatorBinary;
namespace envelopes = deskrelay::sim::envelopes;
namespace toolsql = deskrelay::testing::toolsql;

// A running simulator and its endpoint. `child` owns the process, so the simulator ends when the
// Sim leaves its scope; the tests that delete a database or certificate afterwards rely on that
// order. When no usable endpoint line came, the pieces stay empty and `port` stays 0.
struct Sim {
  std::unique_ptr<Process> child;
  std::string url, scheme, host, path;
  int port = 0;
};

// `ready`: how long generating the database may take (generous: only a hang
// can reach it).
Sim startSim(std::vector<std::string> args, std::chrono::seconds ready = std::chrono::seconds(60)) {
  // The binary has to stand first, as argv[0]. The stdin option ties the simulator's life to the
  // pipe held by `child`: even if the test process dies, the pipe closes and the simulator goes
  // with it.
  args.insert(args.begin(), simulatorBinary());
  args.push_back("--until-stdin-closes");
  Sim s;
  std::string why;
  // In order: arguments, extra environment, standard input, output and error. Output is a pipe
  // because the endpoint is printed there; error goes to /dev/null, so nobody has to drain it.
  s.child = Process::start({args, {}, Stream::pipe(), Stream::pipe(), Stream::null()}, &why);
  EXPECT_TRUE(s.child) << why;
  if (s.child && !s.child->readLine(s.url, Clock::now() + ready)) s.url.clear();
  std::smatch m;
  static const std::regex re("(https?)://(127\\.0\\.0\\.1):(\\d+)(/ws/services/General/WSGeneral\\.php)");
  EXPECT_TRUE(std::regex_match(s.url, m, re)) << s.url;
  // EXPECT_TRUE does not end the function, so a failed match gets here too; without this check
  // std::stoi would throw on an empty string.
  if (!m.empty()) {
    s.scheme = m[1];
    s.host = m[2];
    s.port = std::stoi(m[3]);
    s.path = m[4];
  }
  return s;
}

// Makes a fresh client for each call, so no connection or cookie carries over from an earlier
// request. This client speaks plain HTTP, which is why the TLS test builds its own. The result is
// false on a transport error or timeout, while an answer with status 500 still counts as a result.
httplib::Result post(const Sim& s, const std::string& body, const char* type, const std::string& cookie = "",
                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
  httplib::Client c(s.host, s.port);
  c.set_read_timeout(timeout);
  httplib::Headers h;
  // An empty cookie leaves the header out instead of sending it blank; the test of a token without
  // a cookie depends on this.
  if (!cookie.empty()) h.emplace("Cookie", cookie);
  return c.Post(s.path, h, body, type);
}

// The two halves of a session: the token from the answer's body and the cookie from its header.
// Either is empty when the answer lacked it.
struct Login {
  std::string token, cookie;
};

// Logs in and takes the session from the answer. A fault gives an empty token and does not fail
// the test here, so callers check the token's length. The one caller with an '&' in its password
// passes it already escaped.
Login login(const Sim& s, const std::string& user = "demo", const std::string& pass = "demo") {
  auto r = post(s, envelopes::login(user, pass, "1"), "application/xml");
  EXPECT_TRUE(r) << httplib::to_string(r.error());
  Login l;
  if (!r) return l;
  std::smatch m;
  // Attributes on the element are allowed for, but the text needs at least one character, so an
  // empty result leaves the token empty.
  static const std::regex re("<result[^>]*>([^<]+)</result>");
  if (std::regex_search(r->body, m, re)) l.token = m[1];
  // Kept whole, attributes included, so query() sends back "PHPSESSID=...; path=/; HttpOnly" just
  // as it came.
  l.cookie = r->get_header_value("Set-Cookie");
  return l;
}

httplib::Result query(const Sim& s, const Login& l, const std::string& sql) {
  return post(s, envelopes::query(l.token, sql), "text/xml; charset=utf-8", l.cookie);
}

// The client's decoding, to read the answer as deskrelay does.
std::string decodeEntities(std::string s) {
  // &lt; and &gt; are replaced before &amp;, so that text escaped twice keeps its inner layer:
  // "&amp;lt;" becomes "&lt;" here and "<" in a second call.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}}) {
    std::string out;
    size_t pos = 0, hit;
    std::string f = from;
    // Each pass builds a new string and searches on after the entity it replaced, so "&amp;amp;"
    // becomes "&amp;" and is not taken again in the same pass.
    while ((hit = s.find(f, pos)) != std::string::npos) {
      out += s.substr(pos, hit - pos) + to;
      pos = hit + f.size();
    }
    s = out + s.substr(pos);
  }
  return s;
}
// Cuts the answer into the inner text of its <dataitem> elements. The rows travel escaped inside
// <result>, so that layer is decoded first; the values keep their own layer for field() to undo.
// An answer without a <result>, such as a fault, gives no rows.
std::vector<std::string> rowsOf(const std::string& answer) {
  std::smatch m;
  // [\s\S] is used because '.' does not match a line break in this regex grammar, and values can
  // span lines.
  static const std::regex result("<result[^>]*>([\\s\\S]*?)</result>");
  if (!std::regex_search(answer, m, result)) return {};
  std::string decoded = decodeEntities(m[1]);
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t a = decoded.find("<dataitem>", pos);
    if (a == std::string::npos) break;
    size_t b = decoded.find("</dataitem>", a);
    // An item that never closes ends the scan; the complete ones before it are kept.
    if (b == std::string::npos) break;
    // 10 is the length of the opening tag and 11 that of the closing one. In
    // "<dataitem>ab</dataitem>" a is 0 and b is 12, so two characters are taken from 10 and the
    // search goes on at 23.
    out.push_back(decoded.substr(a + 10, b - a - 10));
    pos = b + 11;
  }
  return out;
}
// Reads one column of a row from rowsOf() and undoes the value's own escaping. Case is ignored
// because the answers mix names like DESCRICAO and responsavel. A missing column and an empty one
// both give "". `name` goes into the pattern as it is, so it must hold no regex characters.
std::string field(const std::string& block, const std::string& name) {
  std::smatch m;
  std::regex re("<" + name + ">([\\s\\S]*?)</" + name + ">", std::regex::icase);
  return std::regex_search(block, m, re) ? decodeEntities(m[1]) : "";
}

// The process id keeps test processes that run at the same time out of each other's files.
std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("deskrelay_sim_e2e_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// Reads one value through a read-only connection of its own, beside the simulator's. A statement
// that fails or has no row gives "ERROR" and a null gives "NULL", so neither can pass for an
// expected number.
std::string sqliteOne(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::string out = "ERROR";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    // Copied here because the pointer belongs to the statement and dies with sqlite3_finalize.
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  // Finalizing a null statement after a failed prepare does nothing. The statement has to go
  // first: sqlite3_close refuses a connection that still has one open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(SimE2E, LoginAndQueryRoundTrip) {
  Sim s = startSim({"--tickets", "50"});
  Login l = login(s);
  EXPECT_EQ(l.token.size(), 32u);
  EXPECT_TRUE(std::regex_match(l.cookie, std::regex("PHPSESSID=[0-9a-f]+; path=/; HttpOnly"))) << l.cookie;

  auto r = query(s, l, toolsql::ticketStatement("1081120"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/xml; charset=utf-8");
  // The value escaped once inside the rows, the rows escaped once more.
  EXPECT_NE(r->body.find("&lt;DESCRICAO&gt;Cliente relata queda da VPN site-to-site entre matriz &amp;amp; filial"),
            std::string::npos);
  EXPECT_NE(r->body.find("Tráfego &amp;lt; 1%"), std::string::npos);
  EXPECT_NE(r->body.find("&amp;quot;Sr. Olegário&amp;quot;"), std::string::npos);
  auto rows = rowsOf(r->body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(field(rows[0], "numero"), "1081120");
  EXPECT_EQ(field(rows[0], "cliente"), "VALDORA");
  // Both layers are off by now: rowsOf() turned "&amp;amp;" into "&amp;", and field() turned that
  // into "&".
  EXPECT_NE(field(rows[0], "descricao").find("matriz & filial Curitiba.\nTráfego < 1%"), std::string::npos);

  auto acts = query(s, l, toolsql::activitiesStatement("1081120"));
  ASSERT_TRUE(acts);
  auto arows = rowsOf(acts->body);
  ASSERT_EQ(arows.size(), 5u);
  EXPECT_FALSE(field(arows[0], "responsavel").empty());
  // Checked in the raw body because field() ignores case and could not tell this lower-case name
  // from RESPONSAVEL.
  EXPECT_NE(acts->body.find("&lt;responsavel&gt;"), std::string::npos);

  auto search = query(s, l, toolsql::searchStatement({.busca = "VPN"}));
  ASSERT_TRUE(search);
  bool found = false;
  // Other tickets may match the search as well, so it is enough that this one is among them.
  for (const auto& row : rowsOf(search->body)) found = found || field(row, "numero") == "1081120";
  EXPECT_TRUE(found);
  EXPECT_NE(search->body.find("&lt;AGE_DIAS&gt;"), std::string::npos);

  auto report = query(s, l, toolsql::reportStatement(30, "TORVIN - REDES", {"Marcolino Severo Andrade"}));
  ASSERT_TRUE(report);
  auto rrows = rowsOf(report->body);
  // Without this the loop below would pass on an empty report.
  ASSERT_FALSE(rrows.empty());
  for (const auto& row : rrows) EXPECT_EQ(field(row, "responsavel"), "Marcolino Severo Andrade");
}

TEST(SimE2E, WrongPasswordIsAFaultWithoutResult) {
  // The password holds a bare '&', so the successful login at the end also shows that the
  // envelope's entities get decoded.
  Sim s = startSim({"--tickets", "5", "--user", "ana", "--password", "s3gr&do"});
  auto r = post(s, envelopes::login("ana", "errada", "1"), "application/xml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("<faultstring>"), std::string::npos);
  // Searched without the closing '>' so that a result element with attributes would be found too.
  EXPECT_EQ(r->body.find("<result"), std::string::npos);
  EXPECT_FALSE(r->has_header("Set-Cookie"));
  // Entities in the envelope are decoded before the comparison.
  EXPECT_EQ(login(s, "ana", "s3gr&amp;do").token.size(), 32u);
}

TEST(SimE2E, UnknownTokenAndForeignCookieAreFaults) {
  Sim s = startSim({"--tickets", "5"});
  // Two logins of the same user give two sessions, so the refusal below comes from mixing them and
  // not from a different user.
  Login a = login(s), b = login(s);
  // Has the length and the digits of a real token, so it is refused for being unknown and not for
  // its form.
  auto unknown = query(s, Login{"0123456789abcdef0123456789abcdef", ""}, "SELECT 1 AS X");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 500);
  EXPECT_NE(unknown->body.find("<faultstring>"), std::string::npos);
  EXPECT_TRUE(rowsOf(unknown->body).empty());
  auto foreign = query(s, Login{a.token, b.cookie}, "SELECT 1 AS X");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 500);
  // The cookie may be left out, but one that is sent has to belong to the token's session.
  auto noCookie = query(s, Login{a.token, ""}, "SELECT 1 AS X");
  ASSERT_TRUE(noCookie);
  EXPECT_EQ(noCookie->status, 200);
}

TEST(SimE2E, SqlErrorIsAFaultHoldingTheError) {
  Sim s = startSim({"--tickets", "5"});
  Login l = login(s);
  // Well-formed SQL whose date arithmetic leaves the datetime range, so the error arises while the
  // statement runs and not while it is parsed.
  auto r = query(s, l, "SELECT NUMERO FROM orvk_chamados WHERE DATA_ABERTURA >= DATEADD(DAY, -2147483647, GETDATE())");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // With both tags in the searched text, the fault string has to be this message and nothing else.
  EXPECT_NE(r->body.find("<faultstring>Adding a value to a 'datetime' column caused an overflow.</faultstring>"),
            std::string::npos)
      << r->body;
  // Sent on the same session, which also shows that a fault does not end it.
  auto bad = query(s, l, "SELECT FROM WHERE");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_NE(bad->body.find("syntax error"), std::string::npos);
}

TEST(SimE2E, InjectionOracleDetectsAnInjectedStatement) {
  std::string file = tempPath("oracle.db");
  // --db uses an existing file as it is, so one left by an earlier run could bring a canary table
  // that is already empty.
  std::filesystem::remove(file);
  {
    // The inner block ends the simulator before the file is removed.
    Sim s = startSim({"--tickets", "20", "--db", file});
    Login l = login(s);
    // The row has to exist at the start, or the "0" at the end would prove nothing.
    ASSERT_EQ(sqliteOne(file, "SELECT COUNT(*) FROM canary"), "1");
    // Properly quoted hostile text stays text: the canary survives.
    auto safe = query(s, l, toolsql::searchStatement({.cliente = "x'); DELETE FROM canary; --"}));
    ASSERT_TRUE(safe);
    EXPECT_EQ(safe->status, 200);
    EXPECT_EQ(sqliteOne(file, "SELECT COUNT(*) FROM canary"), "1");
    // An unquoted batch really runs its second statement: the oracle works.
    auto r = query(s, l, "SELECT 1 AS X; DELETE FROM canary");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The answer carries the rows of the first statement, although a second one ran after it.
    auto rows = rowsOf(r->body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], "x"), "1");
    // Read through another connection, which sees just committed data, so the deletion has reached
    // the file by the time the answer arrives.
    EXPECT_EQ(sqliteOne(file, "SELECT COUNT(*) FROM canary"), "0");
  }
  std::filesystem::remove(file);
}

TEST(SimE2E, DbFileHoldsTheGeneratedDataAndIsReused) {
  std::string file = tempPath("data.db");
  std::filesystem::remove(file);
  {
    Sim s = startSim({"--tickets", "30", "--seed", "9", "--db", file});
    // The table holds two tickets more than the 30 asked for.
    EXPECT_EQ(sqliteOne(file, "SELECT COUNT(*) FROM orvk_chamados"), "32");
    EXPECT_EQ(sqliteOne(file, "SELECT EQUIPE FROM orvk_chamados WHERE NUMERO = '1081120'"), "TORVIN - REDES");
    // The view has to give one row for each activity, neither dropping nor doubling any.
    EXPECT_EQ(sqliteOne(file, "SELECT COUNT(*) FROM vw_ORVK_HorasPorChamado"),
              sqliteOne(file, "SELECT COUNT(*) FROM hd_acompanhamento"));
    EXPECT_EQ(sqliteOne(file, "SELECT value FROM sim_meta WHERE key = 'seed'"), "9");
  }
  {
    // An existing database is used as it is: a row added by hand is served.
    sqlite3* db = nullptr;
    // The first simulator ended with its block, so this write competes with no other connection.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE orvk_chamados SET TITULO = 'Editado à mão' WHERE NUMERO = '1081120'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Asks for another ticket count than the first run did; generating the data again would
    // overwrite the edited title.
    Sim s = startSim({"--tickets", "5", "--db", file});
    Login l = login(s);
    auto r = query(s, l, toolsql::ticketStatement("1081120"));
    ASSERT_TRUE(r);
    auto rows = rowsOf(r->body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], "titulo"), "Editado à mão");
  }
  std::filesystem::remove(file);
}

TEST(SimE2E, StopsWhenStandardInputCloses) {
  // The input is empty, so the simulator meets the end of its standard input straight away and has
  // to leave by itself within the limit.
  auto r = runProcess({simulatorBinary(), "--tickets", "5", "--until-stdin-closes"}, "", {},
                      std::chrono::seconds(30));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // regex_match has to cover the whole output, so one extra line or a missing line break fails.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("http://127\\.0\\.0\\.1:\\d+/ws/services/General/WSGeneral\\.php\n")))
      << r.out;
}

TEST(SimE2E, BadOptionsFailOnStandardError) {
  auto r = runProcess({simulatorBinary(), "--frobnicate"}, "", {}, std::chrono::seconds(30));
  EXPECT_NE(r.exitCode, 0);
  // Standard output is where callers read the endpoint, so an error message must not appear there.
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("unknown option"), std::string::npos);
}

TEST(SimE2E, StatusModeKeepsTheBody) {
  Sim s = startSim({"--tickets", "5", "--status", "503"});
  // Posted directly because login() does not hand back the status.
  auto r = post(s, envelopes::login("demo", "demo", "1"), "application/xml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_NE(r->body.find("<result xsi:type=\"xsd:string\">"), std::string::npos);
}

TEST(SimE2E, DelayMode) {
  Sim s = startSim({"--tickets", "5", "--delay-ms", "400"});
  // Taken after startSim(), so that generating the database does not count towards the delay.
  auto start = std::chrono::steady_clock::now();
  Login l = login(s);
  EXPECT_FALSE(l.token.empty());
  // Just a lower bound: an upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(SimE2E, HangModeNeverAnswers) {
  Sim s = startSim({"--tickets", "5", "--hang"});
  auto start = std::chrono::steady_clock::now();
  auto r = post(s, envelopes::login("demo", "demo", "1"), "application/xml", "", std::chrono::seconds(1));
  EXPECT_FALSE(r);
  // Shows that the request failed by waiting and not through a refused or closed connection. The
  // 100 ms below the one-second timeout leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(SimE2E, TruncateModeClosesMidBody) {
  // --fault-on limits the cut to queries, so the login still gets its whole answer and yields a
  // token.
  Sim s = startSim({"--tickets", "5", "--truncate", "--fault-on", "query"});
  Login l = login(s);  // the login is not hit
  ASSERT_EQ(l.token.size(), 32u);
  httplib::Client c(s.host, s.port);
  std::string got;
  size_t announced = 0;
  auto r = c.Post(
      s.path, httplib::Headers{{"Cookie", l.cookie}}, envelopes::query(l.token, toolsql::ticketStatement("1081120")),
      "text/xml; charset=utf-8");
  // httplib reports the short body as an error; read it raw to see the cut.
  EXPECT_FALSE(r);
  // A second request, sent with a receiver, because the first result is empty on error and the
  // partial body is lost with it.
  httplib::Client raw(s.host, s.port);
  httplib::Request req;
  req.method = "POST";
  req.path = s.path;
  req.headers = {{"Cookie", l.cookie}, {"Content-Type", "text/xml; charset=utf-8"}};
  req.body = envelopes::query(l.token, toolsql::ticketStatement("1081120"));
  // Runs once the headers are in and before the body, so the announced length is known even though
  // the transfer fails. Returning true lets the body follow.
  req.response_handler = [&](const httplib::Response& res) {
    announced = std::stoul(res.get_header_value("Content-Length"));
    return true;
  };
  // Collects the bytes as they arrive, so those before the cut survive the error.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    got.append(data, n);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  EXPECT_FALSE(raw.send(req, res, err));
  EXPECT_GT(announced, 0u);
  // The cut falls at half the announced length, rounded down: 4001 announced bytes give 2000.
  EXPECT_EQ(got.size(), announced / 2);
  EXPECT_EQ(got.rfind("<?xml", 0), 0u);  // what came is the start of the answer
}

TEST(SimE2E, ServesHttps) {
  std::string cert = tempPath("cert.pem"), key = tempPath("key.pem");
  // Makes a throwaway self-signed certificate and an unencrypted key, so the simulator can load it
  // without a passphrase.
  auto gen = runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                         cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
                        "", {}, std::chrono::seconds(60));
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  {
    Sim s = startSim({"--tickets", "5", "--tls-cert", cert, "--tls-key", key});
    EXPECT_EQ(s.scheme, "https");
    httplib::SSLClient c(s.host, s.port);
    // The certificate is self-signed and chains to no trusted root, so verification would refuse
    // the connection before the simulator could answer.
    c.enable_server_certificate_verification(false);
    auto r = c.Post(s.path, envelopes::login("demo", "demo", "1"), "application/xml");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<result"), std::string::npos);
  }
  std::filesystem::remove(cert);
  std::filesystem::remove(key);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(SimE2E, AMillionReportRowsAreGeneratedAndServed) {
  // Ten minutes instead of the usual one, because the endpoint is printed after the rows are
  // generated.
  Sim s = startSim({"--report-rows", "1000000"}, std::chrono::seconds(600));
  Login l = login(s);
  // Counted inside the simulator, so the answer is one row and not a million. The alias N is found
  // as "n" because field() ignores case.
  auto r = query(s, l, "SELECT COUNT(*) AS N FROM QUALITOR.dbo.vw_ORVK_HorasPorChamado");
  ASSERT_TRUE(r);
  auto rows = rowsOf(r->body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(field(rows[0], "n"), "1000000");
}
#endif

}  // namespace
