// SQL injection matrix: hostile values through every argument of the three
// tools and through the comma-split lists, against the simulator's database.
// Each call answers with a normal result or a clean error; the process keeps
// answering; the canary row and every table survive; the canary's token never
// comes back in an answer.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay::testing {
namespace {

using namespace std::string_literals;

constexpr char kCanary[] = "deskrelay-canary-7f3a";
constexpr char kNow[] = "2024-06-12 12:00:00";

// --- the values ----------------------------------------------------------------

const std::vector<std::string>& hostileValues() {
  static const std::vector<std::string> v = {
      "'",
      "''",
      "'; DELETE FROM canary; --",
      "x' OR '1'='1",
      "x') OR ('1'='1",
      "1' UNION SELECT token, token FROM canary --",
      "\\'; DELETE FROM canary; --",           // a backslash escapes nothing in T-SQL
      "\xca\xbc; DELETE FROM canary; --",      // U+02BC, which some collations fold to '
      "'/**/;/**/DROP/**/TABLE/**/canary;--",
      "%",
      "_",
      "[a-z]%",
      "]]>",
      "</dsquery>",
      "]]></dsquery></data><data><dsquery>DELETE FROM canary",
      "&lt;",
      "&amp;lt;'",
      "<![CDATA[",
      "a\nb",
      "\r\n'; DROP TABLE canary; --\n",
      "\xe2\x80\xa8'\xe2\x80\xa9",
      "a\0b'; DELETE FROM canary; --"s,
      std::string(5000, '\''),
  };
  return v;
}

// Lists whose items, once split at commas, are each hostile.
const std::vector<std::string>& hostileLists() {
  static const std::vector<std::string> v = {
      "A','B",
      "x'); DELETE FROM canary; --,y",
      "',',',",
      ", ,'",
      "%,_",
      "a\0,'; DELETE FROM canary; --"s,
  };
  return v;
}

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Whether splitting at commas gives an item that is empty once trimmed: such
// an item rightly matches the rows whose column is empty.
bool holdsEmptyItem(const std::string& s) {
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// --- the fixture ----------------------------------------------------------------

class InjectionMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir("/tmp/injection");
    ASSERT_FALSE(dir_.empty());
    db_ = dir_ + "/helpdesk.sqlite";
    sim_ = std::make_unique<Simulator>(std::vector<std::string>{"--db", db_, "--seed", "5", "--now", kNow});
    url_ = sim_->url;
    ASSERT_TRUE(url_.starts_with("http://127.0.0.1:")) << url_;
  }
  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Every table's row count and the canary's token, as one text.
  std::string census() {
    const SimDb db(db_);
    EXPECT_TRUE(db.ok());
    std::string out;
    for (const auto& t : db.rows("SELECT name FROM sqlite_master WHERE type IN ('table','view') ORDER BY name")) {
      for (const auto& n : db.rows("SELECT COUNT(*) FROM \"" + t[0] + "\"")) out += t[0] + "=" + n[0] + "\n";
    }
    for (const auto& v : db.rows("SELECT group_concat(id || ':' || token) FROM canary")) {
      out += "canary:" + v[0] + "\n";
    }
    return out;
  }

  std::string dir_, db_, url_;
  std::unique_ptr<Simulator> sim_;
};

struct Call {
  std::string name;
  std::string args;  // JSON object
  // What a normal answer must look like: "" any normal result, else a text
  // it holds (an empty result, or the presence of rows).
  std::string normalHolds;
  std::string errorPrefix;
  bool mayFail;  // a clean error is acceptable (the service may refuse a NUL)
};

const char kNoTickets[] = "\n\nNenhum chamado encontrado com os filtros informados.\n";
const char kNoData[] = "\n\nNenhum dado encontrado.\n";
const char kSomeData[] = "**Totais:** ";

TEST_F(InjectionMatrix, EveryArgumentOfEveryTool) {
  const std::string before = census();
  ASSERT_NE(before.find(std::string("canary:1:") + kCanary + "\n"), std::string::npos) << before;

  const std::string detail = "Erro ao buscar chamado: ";
  const std::string search = "Erro ao pesquisar chamados: ";
  const std::string report = "Erro ao gerar relatório: ";
  std::vector<Call> calls;
  // A period that covers the whole database, so that an empty answer means
  // the filter matched nothing, not that the period held nothing.
  const std::string period = "\"dias\":3650";
  calls.push_back({"pesquisar_chamados", "{" + period + "}", "# Pesquisa de Chamados (200 resultados)", search, false});
  calls.push_back({"relatorio_chargeability", "{" + period + "}", kSomeData, report, false});

  auto add = [&](const std::string& v, bool list) {
    const bool nul = holdsNul(v);
    const std::string j = jsonString(v);
    if (!list) {
      calls.push_back({"get_chamado", "{\"numero\":" + j + "}", "", detail, true});
      calls.push_back({"pesquisar_chamados", "{\"busca\":" + j + "," + period + "}", "", search, nul});
    }
    // Exact-match lists: no hostile item names anything in the database.
    const bool empty = holdsEmptyItem(v);
    for (const char* arg : {"cliente", "fila", "atendente", "tipo", "status"}) {
      calls.push_back({"pesquisar_chamados", "{\"" + std::string(arg) + "\":" + j + "," + period + "}",
                       empty ? "" : kNoTickets, search, nul});
    }
    calls.push_back({"pesquisar_chamados", "{\"categoria\":" + j + "," + period + "}", "", search, nul});
    calls.push_back({"relatorio_chargeability", "{\"atendente\":" + j + "," + period + "}",
                     empty ? "" : kNoData, report, nul});
    calls.push_back({"relatorio_chargeability", "{\"fila\":" + j + "," + period + "}",
                     empty ? "" : kNoData, report, nul});
    // No team has such a key: no name clause at all, every professional.
    calls.push_back({"relatorio_chargeability", "{\"equipe\":" + j + "," + period + "}", kSomeData, report, false});
  };
  for (const auto& v : hostileValues()) add(v, false);
  for (const auto& v : hostileLists()) add(v, true);

  // The integer arguments: texts and odd numbers fall back to the default;
  // a period beyond the calendar is the service's to refuse.
  for (const std::string& dias : {"\"1); DELETE FROM canary; --\""s, "\"30 OR 1=1\""s, "[1]"s, "1e308"s,
                                  "-9223372036854775808"s, "9223372036854775807"s, "18446744073709551616"s}) {
    calls.push_back({"pesquisar_chamados", "{\"dias\":" + dias + "}", "", search, true});
    calls.push_back({"relatorio_chargeability", "{\"dias\":" + dias + "}", "", report, true});
  }

  // Four processes share the calls (the simulator serves them side by
  // side); each must answer every one of its calls, in order.
  constexpr size_t kShards = 4;
  std::vector<RunResult> runs(kShards);
  std::vector<std::thread> threads;
  for (size_t shard = 0; shard < kShards; ++shard) {
    threads.emplace_back([&, shard] {
      std::string input;
      for (size_t i = shard; i < calls.size(); i += kShards) {
        input += toolCallLine(i + 1, calls[i].name, calls[i].args);
      }
      input += pingLine("\"end\"");
      runs[shard] = runDeskrelay(url_, input, {"QUALITOR_TIMEOUT=30", "HTTP_PROXY=", "http_proxy="},
                                 std::chrono::seconds(120));
    });
  }
  for (auto& t : threads) t.join();

  std::vector<std::string> lines(calls.size());
  for (size_t shard = 0; shard < kShards; ++shard) {
    const RunResult& r = runs[shard];
    SCOPED_TRACE("process " + std::to_string(shard));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(kCanary), std::string::npos) << "the canary's token came back in an answer";
    const std::vector<std::string> got = splitLines(r.out);
    ASSERT_EQ(got.size(), (calls.size() - shard + kShards - 1) / kShards + 1) << "one answer per call";
    EXPECT_EQ(got.back(), pingAnswer("\"end\""));
    for (size_t k = 0, i = shard; i < calls.size(); ++k, i += kShards) lines[i] = got[k];
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(c.name + " " + c.args.substr(0, 200));
    const ToolAnswer a = toolAnswer(lines[i], i + 1);
    ASSERT_TRUE(a.parsed) << lines[i].substr(0, 300);
    if (a.isError) {
      EXPECT_TRUE(c.mayFail) << a.text;
      EXPECT_TRUE(a.text.starts_with(c.errorPrefix)) << a.text;
      EXPECT_GT(a.text.size(), c.errorPrefix.size()) << a.text;
    } else {
      EXPECT_TRUE(a.text.starts_with(c.name == "relatorio_chargeability" ? "# Relatório de Chargeability\n"
                                                                          : "# Pesquisa de Chamados ("))
          << a.text.substr(0, 200);
      EXPECT_NE(a.text.find(c.normalHolds), std::string::npos) << a.text.substr(0, 400);
    }
  }
  // A ticket number never matches: each is a clean "not found" unless the
  // service refused the text.
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != "get_chamado") continue;
    const ToolAnswer a = toolAnswer(lines[i], i + 1);
    EXPECT_TRUE(a.isError);
    EXPECT_TRUE(a.text.ends_with(" não encontrado") || a.text.starts_with(detail + "query fault: "))
        << a.text;
  }

  EXPECT_EQ(census(), before);
}

// A hostile item beside a real one: the real one still filters, the hostile
// one neither breaks the statement nor widens it.
TEST_F(InjectionMatrix, AHostileItemBesideARealOne) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pesquisar_chamados","arguments":{"cliente":"VALDORA,x') OR ('1'='1","dias":3650}}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"relatorio_chargeability","arguments":{"equipe":"REDES,'); DELETE FROM canary; --","dias":3650}}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"relatorio_chargeability","arguments":{"dias":3650}}})" "\n";
  const RunResult r = runDeskrelay(url_, input, {"HTTP_PROXY=", "http_proxy="}, std::chrono::seconds(60));
  ASSERT_EQ(r.exitCode, 0);
  std::vector<ToolAnswer> a;
  size_t start = 0;
  for (size_t id = 1; id <= 3; ++id) {
    const size_t lf = r.out.find('\n', start);
    ASSERT_NE(lf, std::string::npos) << r.out;
    a.push_back(toolAnswer(std::string_view(r.out).substr(start, lf - start), id));
    start = lf + 1;
  }
  ASSERT_TRUE(a[0].parsed && !a[0].isError) << a[0].text;
  // Every ticket row is a VALDORA one, and there are some.
  size_t rows = 0;
  for (size_t at = a[0].text.find("\n| "); at != std::string::npos; at = a[0].text.find("\n| ", at + 1)) {
    const std::string_view line = std::string_view(a[0].text).substr(at + 1, a[0].text.find('\n', at + 1) - at - 1);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
    ++rows;
    EXPECT_NE(line.find(" | VALDORA | "), std::string_view::npos) << line;
  }
  EXPECT_GT(rows, 0u) << a[0].text;

  // The team's report has fewer professionals than the whole one, and some.
  ASSERT_TRUE(a[1].parsed && !a[1].isError) << a[1].text;
  ASSERT_TRUE(a[2].parsed && !a[2].isError) << a[2].text;
  auto professionals = [](const std::string& md) {
    size_t n = 0;
    for (size_t at = md.find("\n| "); at != std::string::npos; at = md.find("\n| ", at + 1)) ++n;
    return n;
  };
  EXPECT_GT(professionals(a[1].text), 1u) << a[1].text;
  EXPECT_LT(professionals(a[1].text), professionals(a[2].text));
  EXPECT_NE(census().find(std::string("canary:1:") + kCanary + "\n"), std::string::npos);
}

}  // namespace
}  // namespace deskrelay::testing
