// The fault matrix: deskrelay against a help desk that fails in every way we
// could think of (refused, unresolvable, untrusted TLS, silent, cut short,
// faulting, huge). Each row checks the tool result the fault gives, then that
// the same process answers the next request normally.
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay::testing {
namespace {

// The huge rows shrink tenfold under the sanitizers, which run them too.
constexpr uint64_t kHugeBytes = kSanitized ? 30'000'000 : 300'000'000;
constexpr uint64_t kManyRows = kSanitized ? 100'000 : 1'000'000;

// Nothing may leave the machine: no proxy, and the system's trust store
// unless `env` names its own.
std::vector<std::string> settings(const std::string& url, const std::vector<std::string>& env) {
  std::vector<std::string> all = loopbackOnlyEnv();
  all.insert(all.end(), {"QUALITOR_COMPANY=1", "QUALITOR_TIMEOUT=5"});
  all.insert(all.end(), env.begin(), env.end());
  return helpDeskEnv(url, all);
}

// --- the answer lines ---------------------------------------------------------

bool containsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

const std::string kDetail = R"({"name":"get_chamado","arguments":{"numero":"1081120"}})";
const std::string kReport = R"({"name":"relatorio_chargeability","arguments":{"dias":7}})";

// --- rows against the simulator's fault modes ---------------------------------

struct Row {
  std::string name;
  std::vector<std::string> simArgs;  // empty: no simulator, `url` is used
  std::string url;
  std::vector<std::string> env;
  std::string params;
  bool isError;
  std::string want;       // the whole text, or its start when `loose` is set
  const char* loose;      // a word libcurl's own message holds (any case); nullptr: exact
};

class FaultMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = makeTempDir("/tmp/fault-matrix");
    ASSERT_FALSE(dir_.empty());
    if (!std::filesystem::exists("/usr/bin/openssl")) return;
    // One certificate for 127.0.0.1 and one for another name, both self-signed.
    for (const auto& [stem, san] : {std::pair<std::string, std::string>{"ip", "IP:127.0.0.1"},
                                    {"name", "DNS:example.test"}}) {
      const RunResult r = makeCertificate(san, cert(stem), key(stem));
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    haveCerts_ = true;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string cert(const std::string& stem) { return dir_ + "/" + stem + ".pem"; }
  static std::string key(const std::string& stem) { return dir_ + "/" + stem + ".key"; }

  static void check(const Row& row) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Simulator> sim;
    std::string url = row.url;
    if (!row.simArgs.empty()) {
      sim = std::make_unique<Simulator>(row.simArgs);
      url = sim->url;
    }
    const Measured run = runMeasured({deskrelayBinary()}, toolCallLine(1, row.params) + pingLine("2"),
                                     settings(url, row.env), std::chrono::seconds(60), 2);
    EXPECT_FALSE(run.r.timedOut);
    EXPECT_EQ(run.r.exitCode, 0);
    EXPECT_EQ(run.r.err, "");
    const auto got = splitLines(run.r.out);
    ASSERT_EQ(got.size(), 2u) << run.r.out;
    const ToolAnswer a = toolAnswer(got[0], 1);
    ASSERT_TRUE(a.parsed) << got[0];
    EXPECT_EQ(a.isError, row.isError) << a.text;
    if (row.loose == nullptr) {
      EXPECT_EQ(a.text, row.want);
    } else {
      EXPECT_TRUE(a.text.starts_with(row.want)) << a.text;
      EXPECT_TRUE(containsNoCase(a.text.substr(std::min(a.text.size(), row.want.size())), row.loose))
          << a.text;
    }
    EXPECT_EQ(got[1], pingAnswer("2")) << "the process must go on answering";
  }

  static inline std::string dir_;
  static inline bool haveCerts_ = false;
};

TEST_F(FaultMatrix, ConnectionAndNameFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ws/WSGeneral.php";
  const Row rows[] = {
      {"connection refused", {}, refused, {}, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", "connect"},
      {"refused, through the search", {}, refused, {}, R"({"name":"pesquisar_chamados"})", true,
       "Erro ao pesquisar chamados: login request failed: ", "connect"},
      {"a name that never resolves", {}, "https://nonexistent.invalid/ws/WSGeneral.php", {}, kDetail,
       true, "Erro ao buscar chamado: login request failed: ", "resolve"},
      {"plain http off loopback is refused before sending", {}, "http://nonexistent.invalid/ws", {},
       kReport, true,
       "Erro ao gerar relatório: login request failed: plain http is allowed only to a loopback host",
       nullptr},
      {"a URL that cannot be parsed", {}, "http://[::1/ws", {}, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", ""},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(FaultMatrix, Tls) {
  if (!haveCerts_) GTEST_SKIP() << "no openssl command to make certificates";
  const std::vector<std::string> ipCert = {"--tls-cert", cert("ip"), "--tls-key", key("ip")};
  const std::vector<std::string> nameCert = {"--tls-cert", cert("name"), "--tls-key", key("name")};
  const Row rows[] = {
      {"self-signed, not trusted", ipCert, "", {}, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", "certificate"},
      {"trusted, but for another host name", nameCert, "", {"SSL_CERT_FILE=" + cert("name")}, kDetail,
       true, "Erro ao buscar chamado: login request failed: ", "host name"},
      {"trusted through SSL_CERT_FILE, name matches", ipCert, "", {"SSL_CERT_FILE=" + cert("ip")},
       kDetail, false, "# Chamado #1081120\n\n**Título:** ", ""},
      {"trusting one certificate does not trust another", ipCert, "",
       {"SSL_CERT_FILE=" + cert("name")}, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", "certificate"},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(FaultMatrix, SimulatorFaultModes) {
  const std::vector<std::string> oneSecond = {"QUALITOR_TIMEOUT=1"};
  const Row rows[] = {
      {"accepts and never answers the login", {"--hang"}, "", oneSecond, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", "timed out"},
      {"accepts and never answers the query", {"--hang", "--fault-on", "query"}, "", oneSecond,
       kReport, true, "Erro ao gerar relatório: query request failed: ", "timed out"},
      {"slower than the limit", {"--delay-ms", "3000", "--fault-on", "query"}, "", oneSecond,
       R"({"name":"pesquisar_chamados"})", true, "Erro ao pesquisar chamados: query request failed: ",
       "timed out"},
      // A body that breaks off is no answer, whichever tool reads it and
      // however much of it arrived.
      {"login body cut mid-way", {"--truncate"}, "", {}, kDetail, true,
       "Erro ao buscar chamado: login request failed: ", "closed"},
      {"detail query body cut mid-way", {"--truncate", "--fault-on", "query"}, "", {}, kDetail, true,
       "Erro ao buscar chamado: query request failed: ", "closed"},
      {"search query body cut mid-way", {"--truncate", "--fault-on", "query"}, "", {},
       R"({"name":"pesquisar_chamados"})", true, "Erro ao pesquisar chamados: query request failed: ",
       "closed"},
      {"report query body cut mid-way", {"--truncate", "--fault-on", "query"}, "", {}, kReport, true,
       "Erro ao gerar relatório: query request failed: ", "closed"},
      // The login fault is an HTTP 500 whose body has no token.
      {"wrong password: HTTP 500 with a SOAP Fault", {"--password", "other"}, "", {}, kDetail, true,
       "Erro ao buscar chamado: token not found in login response", nullptr},
      {"statement error: HTTP 500 with a SOAP Fault", {"--seed", "1"}, "", {},
       R"({"name":"relatorio_chargeability","arguments":{"dias":9223372036854775807}})", true,
       "Erro ao gerar relatório: query fault: Arithmetic overflow error converting expression to "
       "data type int.",
       nullptr},
      // The status alone is never judged.
      {"HTTP 500 around a good body", {"--status", "500"}, "", {}, kDetail, false,
       "# Chamado #1081120\n\n**Título:** ", ""},
  };
  for (const Row& row : rows) check(row);
}

// A body without a length that ends with the connection is whole: each tool
// answers exactly as it does over bodies with a Content-Length.
TEST(FaultMatrixBodies, EndedByClosingIsTheWholeAnswer) {
  const std::vector<std::string> same = {"--seed", "3", "--now", "2024-06-12 10:00:00"};
  Simulator withLength(same);
  std::vector<std::string> closing = same;
  closing.push_back("--no-length");
  Simulator byClosing(closing);
  std::string input;
  const std::string calls[] = {kDetail, R"({"name":"pesquisar_chamados","arguments":{"dias":30}})",
                               R"({"name":"relatorio_chargeability","arguments":{"dias":30}})"};
  for (size_t i = 0; i < std::size(calls); ++i) input += toolCallLine(long(i + 1), calls[i]);
  const RunResult a = runProcess({deskrelayBinary()}, input, settings(withLength.url, {}));
  const RunResult b = runProcess({deskrelayBinary()}, input, settings(byClosing.url, {}));
  const auto la = splitLines(a.out), lb = splitLines(b.out);
  ASSERT_EQ(la.size(), std::size(calls)) << a.out;
  ASSERT_EQ(lb.size(), std::size(calls)) << b.out;
  for (size_t i = 0; i < std::size(calls); ++i) {
    const ToolAnswer x = toolAnswer(la[i], long(i + 1)), y = toolAnswer(lb[i], long(i + 1));
    ASSERT_TRUE(x.parsed && y.parsed) << calls[i];
    EXPECT_FALSE(x.isError) << x.text;
    EXPECT_FALSE(y.isError) << y.text;
    EXPECT_EQ(y.text, x.text) << calls[i];
  }
}

// --- a help desk on loopback that fails once, then behaves ---------------------

enum class Fault { Hang, Truncate, SoapFault, Junk, Rows, RowsCut };

// Both answers start the way the service's do.
const std::string kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>";
const std::string kEnvelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string kRowsHead =
    kEnvelopeHead + "<ns1:getSqlQueryResultResponse><result xsi:type=\"xsd:string\">"
                    "&lt;wsqualitor&gt;&lt;contents&gt;&lt;data&gt;";
const std::string kRowsTail =
    "&lt;/data&gt;&lt;/contents&gt;&lt;/wsqualitor&gt;</result></ns1:getSqlQueryResultResponse>" +
    kEnvelopeTail;

// The escaping the service applies to a value (inner document, then again
// for the result string).
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One report row as the service sends it; `upper` varies the column case.
std::string reportRow(std::string_view nome, int minutes, bool upper) {
  auto field = [&](std::string name, const std::string& value) {
    if (!upper) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return "&lt;" + name + "&gt;" + value + "&lt;/" + name + "&gt;";
  };
  return "&lt;dataitem&gt;" + field("RESPONSAVEL", escaped(escaped(nome))) + field("DW", "2") +
         field("HH", "10") + field("DT_INICIO", "2024-06-10 10:00:00") +
         field("DT_FIM", "2024-06-10 1" + std::to_string(minutes / 60) + ":" +
                             (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60) + ":00") +
         field("MINUTOS", std::to_string(minutes)) + "&lt;/dataitem&gt;";
}

// 64 KiB of junk: markup fragments, entities, stray bytes and NULs, but never
// a closing result tag nor anything a SOAP Fault could be read from.
std::string junkBlock() {
  const std::string pieces[] = {
      "<dataitem><RESPONSAVEL>J&amp;unk</RESPONSAVEL><MINUTOS>5</MINUTOS></dataitem>",
      "&lt;dataitem&gt;&lt;RESPONSAVEL&gt;x", "<<a>", "&amp;quot;", "]]>", "<result", "\xff\xfe\xc3",
      std::string("\0\0", 2), "</dataitem>", "<![CDATA[", "&#x3c;", "\r\n\t"};
  std::string b;
  uint32_t x = 12345;
  while (b.size() < (1 << 16)) {
    x = x * 1103515245 + 12345;
    if ((x >> 16) % 3 == 0) {
      b += pieces[(x >> 8) % std::size(pieces)];
    } else {
      b += static_cast<char>('a' + (x >> 20) % 26);
    }
  }
  b.resize(1 << 16);
  return b;
}

class FlakyHelpDesk {
 public:
  // The first request of the faulty kind (login or query) gets `fault`;
  // every other request is answered as a healthy help desk would.
  FlakyHelpDesk(Fault fault, bool onLogin, uint64_t size = 0)
      : fault_(fault), onLogin_(onLogin), size_(size) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const bool login = req.body.find("<urn:login") != std::string::npos;
      if (login == onLogin_ && faultsLeft_.fetch_sub(1) > 0) {
        answerWithFault(login, res);
      } else if (login) {
        res.set_header("Set-Cookie", "SID=flaky; path=/");
        res.set_content(loginBody(), "text/xml");
      } else {
        res.set_content(kRowsHead + reportRow("Ana Normal", 60, true) + kRowsTail, "text/xml");
      }
    });
    // A slow reader (a sanitizer build under load) must not cut the body.
    server_.set_write_timeout(120, 0);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the accept loop runs would be lost, and the join would
    // hang. The loop has no sign to give but its state, asked for up to 30 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(server_.is_running()) << "the stand-in help desk did not start";
  }
  ~FlakyHelpDesk() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws/WSGeneral.php"; }

 private:
  static std::string loginBody() {
    return kEnvelopeHead + "<ns1:loginResponse><result xsi:type=\"xsd:string\">tok-flaky</result>"
                           "</ns1:loginResponse>" + kEnvelopeTail;
  }

  void answerWithFault(bool login, httplib::Response& res) {
    switch (fault_) {
      case Fault::Hang: {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return released_; });
        res.status = 503;
        return;
      }
      case Fault::Truncate: {
        auto body = std::make_shared<std::string>(
            login ? loginBody() : kRowsHead + reportRow("Ana Cut", 60, true) + kRowsTail);
        const size_t cut = body->size() / 2;
        res.set_content_provider(body->size(), "text/xml",
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= cut) return false;
                                   return sink.write(body->data() + offset, cut - offset);
                                 });
        return;
      }
      case Fault::SoapFault:
        res.status = 500;
        res.set_content(kEnvelopeHead +
                            "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring> "
                            "Deadlock &amp; retry &lt;now&gt; </faultstring></SOAP-ENV:Fault>" +
                            kEnvelopeTail,
                        "text/xml");
        return;
      case Fault::Junk: {
        // An opened result that never closes, then junk up to `size_` bytes.
        auto head = std::make_shared<std::string>(
            kEnvelopeHead + "<ns1:getSqlQueryResultResponse><result xsi:type=\"xsd:string\">");
        auto block = std::make_shared<std::string>(junkBlock());
        res.set_content_provider(
            size_, "text/xml", [head, block](size_t offset, size_t length, httplib::DataSink& sink) {
              if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
              const size_t at = (offset - head->size()) % block->size();
              return sink.write(block->data() + at, std::min(length, block->size() - at));
            });
        return;
      }
      case Fault::Rows:
      case Fault::RowsCut: {
        // `size_` rows made as they go out: the server holds one batch at a
        // time. Cut: the connection closes after half of them, without the
        // last chunk.
        auto next = std::make_shared<uint64_t>(0);
        const uint64_t total = size_;
        const uint64_t stop = fault_ == Fault::RowsCut ? size_ / 2 : size_;
        res.set_chunked_content_provider("text/xml", [next, total, stop](size_t, httplib::DataSink& sink) {
          if (*next >= stop && stop < total) return false;
          std::string batch = *next == 0 ? kRowsHead : "";
          for (int k = 0; k < 2000 && *next < total; ++k, ++*next) batch += manyRowsRow(*next);
          if (*next == total) batch += kRowsTail;
          if (!sink.write(batch.data(), batch.size())) return false;
          if (*next == total) sink.done();
          return true;
        });
        return;
      }
    }
  }

 public:
  // The names of the many-rows answer: what the database holds, and what the
  // report must show for it (entities decoded twice, the second pass turning
  // a literal "&quot;" into a quote; "&lt;" survives; blanks trimmed).
  struct Name {
    std::string stored;
    std::string shown;
  };
  static const std::vector<Name>& names() {
    static const std::vector<Name> v = {
        {"Ana & Bia", "Ana & Bia"},
        {"<b>Carla</b>", "<b>Carla</b>"},
        {"Davi \"o Duro\"", "Davi \"o Duro\""},
        {"Eva O'Neil", "Eva O'Neil"},
        {"Fábio &lt;literal&gt; &amp;", "Fábio &lt;literal&gt; &amp;"},
        {"Gil &quot;q&quot;", "Gil \"q\""},
        {"  Hugo ]]> </RESPONSAVEL></dataitem></result> Ivo \t", "Hugo ]]> </RESPONSAVEL></dataitem></result> Ivo"},
        {"Júlia\tTab\nLinha", "Júlia\tTab\nLinha"},
        {"K\xe9vin Latin-1", "K\xef\xbf\xbdvin Latin-1"},  // an invalid byte is written as U+FFFD
    };
    return v;
  }
  static std::string manyRowsRow(uint64_t i) {
    return reportRow(names()[i % names().size()].stored, 30, i % 2 == 0);
  }

 private:
  Fault fault_;
  bool onLogin_;
  uint64_t size_;
  std::atomic<int> faultsLeft_{1};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

const std::string kHealthyRow = "| Ana Normal | 1 | 1.0h | 0.0h | **1.0h** |";

// The faulty call, a ping, and then the same tool again, which now works.
Measured throughFlaky(FlakyHelpDesk& hd, const std::string& params, const std::vector<std::string>& env = {}) {
  Measured run = runMeasured({deskrelayBinary()},
                             toolCallLine(1, params) + pingLine("2") + toolCallLine(3, kReport),
                             settings(hd.url(), env), std::chrono::seconds(120), 3);
  EXPECT_FALSE(run.r.timedOut);
  EXPECT_EQ(run.r.signal, 0);
  EXPECT_EQ(run.r.exitCode, 0);
  EXPECT_EQ(run.r.err, "");
  const auto got = splitLines(run.r.out);
  EXPECT_EQ(got.size(), 3u);
  if (got.size() == 3) {
    EXPECT_EQ(got[1], pingAnswer("2"));
    const ToolAnswer next = toolAnswer(got[2], 3);
    EXPECT_TRUE(next.parsed) << got[2].substr(0, 300);
    EXPECT_FALSE(next.isError) << next.text;
    EXPECT_NE(next.text.find(kHealthyRow), std::string::npos) << next.text;
  }
  return run;
}

ToolAnswer first(const Measured& run) {
  const auto got = splitLines(run.r.out);
  return got.empty() ? ToolAnswer{} : toolAnswer(got[0], 1);
}

const std::string kEmptyReport =
    "# Relatório de Chargeability\n\n**Filtros:** Período: 7 dias | Base: 0h úteis (8h/dia, "
    "seg-sex)\n\nNenhum dado encontrado.\n";

TEST(FaultMatrixRecovery, EachFaultOnceThenTheNextCallWorks) {
  struct Case {
    const char* name;
    Fault fault;
    bool onLogin;
    std::string params;
    bool isError;
    std::string want;
    const char* loose;
  };
  const Case cases[] = {
      {"login never answered", Fault::Hang, true, kReport, true,
       "Erro ao gerar relatório: login request failed: ", "timed out"},
      {"query never answered", Fault::Hang, false, kReport, true,
       "Erro ao gerar relatório: query request failed: ", "timed out"},
      {"login cut mid-way", Fault::Truncate, true, kReport, true,
       "Erro ao gerar relatório: login request failed: ", "closed"},
      {"query cut mid-way", Fault::Truncate, false, kReport, true,
       "Erro ao gerar relatório: query request failed: ", "closed"},
      {"login answered with a SOAP Fault", Fault::SoapFault, true, kReport, true,
       "Erro ao gerar relatório: token not found in login response", nullptr},
      // Entities in the fault text are decoded and its blanks trimmed.
      {"query answered with a SOAP Fault", Fault::SoapFault, false, kReport, true,
       "Erro ao gerar relatório: query fault: Deadlock & retry <now>", nullptr},
      {"search answered with a SOAP Fault", Fault::SoapFault, false, R"({"name":"pesquisar_chamados"})",
       true, "Erro ao pesquisar chamados: query fault: Deadlock & retry <now>", nullptr},
      {"detail answered with a SOAP Fault", Fault::SoapFault, false, kDetail, true,
       "Erro ao buscar chamado: query fault: Deadlock & retry <now>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyHelpDesk hd(c.fault, c.onLogin);
    const Measured run = throughFlaky(hd, c.params, {"QUALITOR_TIMEOUT=1"});
    const ToolAnswer a = first(run);
    ASSERT_TRUE(a.parsed) << run.r.out.substr(0, 300);
    EXPECT_EQ(a.isError, c.isError) << a.text;
    if (c.loose == nullptr) {
      EXPECT_EQ(a.text, c.want);
    } else {
      EXPECT_TRUE(a.text.starts_with(c.want)) << a.text;
      EXPECT_TRUE(containsNoCase(a.text, c.loose)) << a.text;
    }
  }
}

TEST(FaultMatrixRecovery, HugeJunkBodies) {
  struct Case {
    const char* name;
    bool onLogin;
    std::string params;
    std::string want;
  };
  // A login that never ends its junk has no token; a query whose result
  // never closes has no rows.
  const Case cases[] = {
      {"junk report answer", false, kReport, kEmptyReport},
      {"junk detail answer", false, R"({"name":"get_chamado","arguments":{"numero":"1"}})",
       "Erro ao buscar chamado: chamado 1 não encontrado"},
      {"junk login answer", true, kReport, "Erro ao gerar relatório: token not found in login response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyHelpDesk hd(Fault::Junk, c.onLogin, kHugeBytes);
    // Big bodies under a loaded sanitizer build: the time limit is not under test here.
    const Measured run = throughFlaky(hd, c.params, {"QUALITOR_TIMEOUT=120"});
    EXPECT_EQ(first(run).text, c.want);
    std::printf("[ figures  ] %s, %llu MB: %.2f s, peak RSS %ld MB\n", c.name,
                static_cast<unsigned long long>(kHugeBytes / 1'000'000), run.seconds,
                run.maxRssKb / 1024);
    ::testing::Test::RecordProperty(std::string(c.name) + " peak RSS KB", std::to_string(run.maxRssKb));
  }
}

// The report streams rows as they arrive: rows that came before the body
// broke off must not make a report.
TEST(FaultMatrixRecovery, ReportCutAfterManyRowsIsAnError) {
  FlakyHelpDesk hd(Fault::RowsCut, false, 100'000);
  const Measured run = throughFlaky(hd, kReport, {"QUALITOR_TIMEOUT=120"});
  const ToolAnswer a = first(run);
  ASSERT_TRUE(a.parsed) << run.r.out.substr(0, 300);
  EXPECT_TRUE(a.isError);
  EXPECT_TRUE(a.text.starts_with("Erro ao gerar relatório: query request failed: ")) << a.text.substr(0, 300);
  EXPECT_EQ(a.text.find("| "), std::string::npos) << a.text.substr(0, 300);
}

TEST(FaultMatrixRecovery, MillionRowsWithEveryEscape) {
  FlakyHelpDesk hd(Fault::Rows, false, kManyRows);
  const Measured run = throughFlaky(hd, kReport, {"QUALITOR_TIMEOUT=120"});
  const ToolAnswer a = first(run);
  ASSERT_TRUE(a.parsed) << run.r.out.substr(0, 300);
  ASSERT_FALSE(a.isError) << a.text;
  const auto& names = FlakyHelpDesk::names();
  char buf[256];
  // 30 minutes each, on a Monday morning: all of it normal time.
  std::snprintf(buf, sizeof buf, "**Totais:** %llu registros | %.1fh normais | 0.0h extra | **%.1fh total**\n",
                static_cast<unsigned long long>(kManyRows), kManyRows * 0.5, kManyRows * 0.5);
  EXPECT_NE(a.text.find(buf), std::string::npos) << a.text.substr(0, 600);
  for (size_t k = 0; k < names.size(); ++k) {
    const uint64_t count = kManyRows / names.size() + (k < kManyRows % names.size() ? 1 : 0);
    std::snprintf(buf, sizeof buf, " | %llu | %.1fh | 0.0h | **%.1fh** | ",
                  static_cast<unsigned long long>(count), count * 0.5, count * 0.5);
    EXPECT_NE(a.text.find("\n| " + names[k].shown + buf), std::string::npos)
        << names[k].shown << "\n" << a.text;
  }
  // One line per name, nothing else: no name was split or merged.
  size_t tableLines = 0;
  for (const auto& l : splitLines(a.text)) tableLines += l.starts_with("| ") ? 1 : 0;
  EXPECT_EQ(tableLines, 1 + names.size()) << a.text;
  std::printf("[ figures  ] %llu report rows: %.2f s, peak RSS %ld MB\n",
              static_cast<unsigned long long>(kManyRows), run.seconds, run.maxRssKb / 1024);
  ::testing::Test::RecordProperty("many rows peak RSS KB", std::to_string(run.maxRssKb));
}

}  // namespace
}  // namespace deskrelay::testing
