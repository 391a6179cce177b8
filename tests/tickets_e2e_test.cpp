// The two ticket tools end to end: the deskrelay binary on its standard
// input, the simulator behind it. Expected answers come from the simulator's
// own database, read here with bound parameters, never from copied numbers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay {
namespace {

using testing::jsonString;
using testing::SimDb;
using testing::Simulator;
using testing::ToolAnswer;

// The simulator is started with this time and the expected queries count their days back from it,
// so both sides use the same window whatever the real date is.
constexpr char kNow[] = "2024-06-12 12:00:00";
// The tests lean on this ticket's content: its answer must mention VPN, one of its activities must
// hold the address searched for below, and its fields supply the filter values.
constexpr char kKnown[] = "1081120";
// The token the canary table must still hold after all the hostile values have been sent.
constexpr char kCanary[] = "deskrelay-canary-7f3a";

// --- the simulator and its database ---------------------------------------

class TicketsE2E : public ::testing::Test {
 protected:
  // The simulator starts first and the test then opens the same database file for its expected
  // answers. TicketsSearchE2E inherits this function, so googletest runs it again for that suite,
  // with a new directory and simulator put into the same static members.
  static void SetUpTestSuite() {
    dir_ = testing::makeTempDir("/tmp/tickets-e2e");
    ASSERT_FALSE(dir_.empty());
    const std::string db = dir_ + "/helpdesk.sqlite";
    sim_ = std::make_unique<Simulator>(std::vector<std::string>{"--db", db, "--seed", "11", "--now", kNow});
    url_ = sim_->url;
    ASSERT_TRUE(url_.starts_with("http://127.0.0.1:")) << url_;
    db_ = std::make_unique<SimDb>(db);
    ASSERT_TRUE(db_->ok());
  }

  // The reader and the simulator go before the directory, so neither still has the database open
  // when it is deleted.
  static void TearDownTestSuite() {
    db_.reset();
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs one deskrelay process over these tool calls (name, arguments JSON).
  static std::vector<ToolAnswer> call(
      const std::vector<std::pair<std::string, std::string>>& calls) {
    // Request ids count from 1 in the order of `calls`, and the answers are taken in the order of
    // the output lines, so answers[i] belongs to calls[i].
    std::string input;
    for (size_t i = 0; i < calls.size(); ++i) {
      input += testing::toolCallLine(i + 1, calls[i].first, calls[i].second);
    }
    const testing::RunResult r = testing::runDeskrelay(url_, input, {"QUALITOR_COMPANY="});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<ToolAnswer> out;
    for (const std::string& line : testing::splitLines(r.out)) out.push_back(testing::anyToolAnswer(line));
    EXPECT_EQ(out.size(), calls.size()) << r.out;
    // The size check above does not stop the test, because a fatal assertion cannot be used in a
    // function that returns a value. Resizing fills missing answers with default ones, so callers
    // may index one answer per call, and front() in call1 has an element.
    out.resize(calls.size());
    return out;
  }

  static ToolAnswer call1(const std::string& name, const std::string& args) {
    return call({{name, args}}).front();
  }

  // Rows of a query with text parameters bound in order.
  static std::vector<std::vector<std::string>> rows(const std::string& sql,
                                                    const std::vector<std::string>& params = {}) {
    return db_->rows(sql, params);
  }

  static std::string scalar(const std::string& sql, const std::vector<std::string>& params = {}) {
    return db_->scalar(sql, params);
  }

  static inline std::string dir_;
  static inline std::string url_;
  static inline std::unique_ptr<Simulator> sim_;
  static inline std::unique_ptr<SimDb> db_;
};

// --- get_chamado -----------------------------------------------------------

std::string numeroArgs(std::string_view numero) {
  return "{\"numero\":" + jsonString(numero) + "}";
}

// All the tickets go through one process, and each answer is then checked piece by piece against
// the database: title, effort, number of activities and every description.
TEST_F(TicketsE2E, TicketComesBackWithItsActivitiesAndTotal) {
  // The well-known ticket and a few more that have activities.
  std::vector<std::string> numeros = {kKnown};
  for (const auto& r : rows("SELECT c.NUMERO FROM orvk_chamados c WHERE c.NUMERO <> ?1 AND "
                            "EXISTS (SELECT 1 FROM hd_acompanhamento a WHERE a.cdchamado = c.ID) "
                            "ORDER BY c.ID LIMIT 4",
                            {kKnown})) {
    numeros.push_back(r[0]);
  }
  // The known ticket plus four others; with fewer in the data the loop would silently check less
  // than intended.
  ASSERT_EQ(numeros.size(), 5u);
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& n : numeros) calls.push_back({"get_chamado", numeroArgs(n)});
  const auto answers = call(calls);

  for (size_t i = 0; i < numeros.size(); ++i) {
    SCOPED_TRACE(numeros[i]);
    const ToolAnswer& a = answers[i];
    ASSERT_TRUE(a.parsed);
    ASSERT_FALSE(a.isError) << a.text;
    EXPECT_TRUE(a.text.starts_with("# Chamado #" + numeros[i] + "\n\n**Título:** " +
                                   scalar("SELECT TITULO FROM orvk_chamados WHERE NUMERO = ?1",
                                          {numeros[i]}) +
                                   "\n"));
    const auto acts = rows(
        "SELECT COALESCE(a.nrduracao, ''), COALESCE(a.dsacompanhamento, '') FROM hd_acompanhamento a "
        "JOIN orvk_chamados c ON c.ID = a.cdchamado WHERE c.NUMERO = ?1",
        {numeros[i]});
    // Durations are hours, added up as minutes, and an empty one counts as 0. The total is cut to
    // one decimal, not rounded: 0.5 and 0.78 make 76.8 minutes, or 1.28 hours, which trunc turns
    // into 1.2, where %.1f alone would print 1.3.
    double minutes = 0;
    for (const auto& act : acts) minutes += std::atof(act[0].c_str()) * 60;
    char line[128];
    std::snprintf(line, sizeof line, "**Esforço Total:** %.1fh (%zu atividades)\n",
                  std::trunc(minutes / 60 * 10) / 10, acts.size());
    EXPECT_NE(a.text.find(line), std::string::npos) << line << a.text;
    EXPECT_NE(a.text.find("\n## Atividades / Acompanhamentos\n\n"), std::string::npos);
    for (size_t k = 1; k <= acts.size(); ++k) {
      EXPECT_NE(a.text.find("\n### " + std::to_string(k) + ". "), std::string::npos) << k;
    }
    // Together with the loop above this fixes the count: with 3 activities, headings 1 to 3 must
    // be there and "### 4. " must not.
    EXPECT_EQ(a.text.find("\n### " + std::to_string(acts.size() + 1) + ". "), std::string::npos);
    for (const auto& act : acts) {
      // Descriptions come back whole (trimmed), with their "&", "<" and quotes.
      std::string d = act[1];
      while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.pop_back();
      size_t b = 0;
      while (b < d.size() && std::isspace(static_cast<unsigned char>(d[b]))) ++b;
      // A description that is only white space is trimmed to nothing, and empty text is found in
      // any answer, so such an activity is checked only by its heading.
      EXPECT_NE(a.text.find(d.substr(b)), std::string::npos) << d;
    }
  }
  EXPECT_NE(answers[0].text.find("VPN"), std::string::npos);
}

// The error repeats the number just as it was sent. In "12'3" the quote has to travel as part of
// the value: if it ended the SQL literal, the service would report something other than a missing
// ticket.
TEST_F(TicketsE2E, MissingTicketGivesTheNotFoundText) {
  const std::string absent = "999999999";
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM orvk_chamados WHERE NUMERO = ?1", {absent}), "0");
  const std::string spaced = std::string(" ") + kKnown + " ";
  const auto answers = call({{"get_chamado", numeroArgs(absent)},
                             {"get_chamado", numeroArgs(spaced)},
                             {"get_chamado", numeroArgs("12'3")}});
  EXPECT_TRUE(answers[0].isError);
  EXPECT_EQ(answers[0].text, "Erro ao buscar chamado: chamado 999999999 não encontrado");
  EXPECT_TRUE(answers[1].isError);  // sent with its spaces, so nothing matches
  EXPECT_EQ(answers[1].text, "Erro ao buscar chamado: chamado " + spaced + " não encontrado");
  EXPECT_TRUE(answers[2].isError);
  EXPECT_EQ(answers[2].text, "Erro ao buscar chamado: chamado 12'3 não encontrado");
}

// --- pesquisar_chamados ----------------------------------------------------

struct Search {
  std::vector<std::pair<std::string, std::string>> texts;  // argument name, value
  long long dias = 0;

  // An argument that was not given reads as "", which oracleQuery takes as no filter.
  std::string text(std::string_view name) const {
    for (const auto& [k, v] : texts) {
      if (k == name) return v;
    }
    return "";
  }
  // `dias` is written for every search, even when 0 or negative, so the comma after each text
  // always has something behind it: fila "N2" with 30 days gives {"fila":"N2","dias":30}.
  std::string json() const {
    std::string out = "{";
    for (const auto& [k, v] : texts) out += jsonString(k) + ":" + jsonString(v) + ",";
    return out + "\"dias\":" + std::to_string(dias) + "}";
  }
};

// Empty items are kept: "a, b" gives "a" and "b", "a," gives "a" and "", and an empty string gives
// one empty item. Only the ends are trimmed, so the line feed inside "a\nb" stays.
std::vector<std::string> splitTrimmed(const std::string& s) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t b = item.find_first_not_of(" \t\r\n\v\f");
    const size_t e = item.find_last_not_of(" \t\r\n\v\f");
    items.push_back(b == std::string::npos ? "" : item.substr(b, e - b + 1));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// The tickets that the search must find, newest first, from the database.
std::pair<std::string, std::vector<std::string>> oracleQuery(const Search& s) {
  // ?1 is the fixed time and ?2 the period, so filter values start at ?3. A `dias` of 30 becomes
  // "-30 days"; 0 and -3 both become "-7 days", the default the tool is expected to use.
  std::vector<std::string> params = {kNow,
                                     "-" + std::to_string(s.dias > 0 ? s.dias : 7) + " days"};
  // Stores the value and returns its placeholder, numbered by the new size of `params`. A `fila`
  // of "A, B" as the first filter thus adds " AND c.EQUIPE IN (?3,?4)".
  auto bind = [&](const std::string& v) {
    params.push_back(v);
    return "?" + std::to_string(params.size());
  };
  std::string sql =
      "SELECT c.NUMERO FROM orvk_chamados c WHERE c.DATA_ABERTURA >= datetime(?1, ?2)";
  const std::pair<const char*, const char*> lists[] = {
      {"cliente", "CLIENTE"}, {"fila", "EQUIPE"}, {"atendente", "ATENDENTE"},
      {"tipo", "TIPO"},       {"status", "STATUS"}};
  for (const auto& [arg, column] : lists) {
    const std::string v = s.text(arg);
    if (v.empty()) continue;
    // Only column names from the fixed table above are pasted into the SQL; what a search supplies
    // is always bound, which is what makes this query a fair yardstick for the hostile values.
    sql += std::string(" AND c.") + column + " IN (";
    bool first = true;
    for (const auto& item : splitTrimmed(v)) {
      sql += (first ? "" : ",") + bind(item);
      first = false;
    }
    sql += ")";
  }
  if (const std::string v = s.text("categoria"); !v.empty()) {
    sql += " AND (";
    bool first = true;
    for (const auto& item : splitTrimmed(v)) {
      // A category matches anywhere in the column, and one matching item is enough. Binding does
      // not take away the LIKE meaning of "%" and "_", so a category of "%" matches every ticket
      // that has one.
      sql += std::string(first ? "" : " OR ") + "c.CLASSIFICACAO_1 LIKE '%' || " + bind(item) +
             " || '%'";
      first = false;
    }
    sql += ")";
  }
  // The exclusion applies only when no status is asked for; otherwise a search for TERMINADO could
  // never find anything.
  if (s.text("status").empty()) sql += " AND c.STATUS NOT IN ('Cancelado','TERMINADO')";
  if (const std::string v = s.text("busca"); !v.empty()) {
    // SQLite lets a numbered placeholder be used repeatedly, so one bound value serves all three
    // comparisons. EXISTS keeps a ticket to a single row however many of its activities match,
    // which the size comparison later depends on.
    const std::string p = bind("%" + v + "%");
    sql += " AND (c.TITULO LIKE " + p + " OR c.DESCRICAO LIKE " + p +
           " OR EXISTS (SELECT 1 FROM hd_acompanhamento a WHERE a.cdchamado = c.ID AND "
           "a.dsacompanhamento LIKE " + p + "))";
  }
  sql += " ORDER BY c.DATA_ABERTURA DESC";
  return {sql, params};
}

// Ticket numbers of the result table, in order; checks the heading's count.
std::vector<std::string> numerosOf(const ToolAnswer& a) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < a.text.size()) {
    size_t end = a.text.find('\n', start);
    if (end == std::string::npos) end = a.text.size();
    const std::string_view line = std::string_view(a.text).substr(start, end - start);
    start = end + 1;
    // Only rows whose first cell starts with a digit count, which passes over the table's heading
    // and rule as well as the text around it.
    if (line.size() < 3 || !line.starts_with("| ") || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
    // The number is the second cell. In "| 1 | 1081120 | ..." the first " | " is at 3, so `b` is
    // 6; the next is at 13, and the 7 characters between are "1081120".
    const size_t b = line.find(" | ") + 3;
    out.emplace_back(line.substr(b, line.find(" | ", b) - b));
  }
  // The heading must state as many results as rows were read, so a row that the parsing above
  // missed fails here instead of going unnoticed.
  EXPECT_TRUE(a.text.starts_with("# Pesquisa de Chamados (" + std::to_string(out.size()) +
                                 " resultados)\n\n"))
      << a.text.substr(0, 80);
  return out;
}

class TicketsSearchE2E : public TicketsE2E {
 protected:
  // Runs the searches in one process and compares each with the database.
  void expectMatchesDatabase(const std::vector<Search>& searches, bool requireRows) {
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& s : searches) calls.push_back({"pesquisar_chamados", s.json()});
    const auto answers = call(calls);
    for (size_t i = 0; i < searches.size(); ++i) {
      SCOPED_TRACE(searches[i].json());
      ASSERT_TRUE(answers[i].parsed);
      ASSERT_FALSE(answers[i].isError) << answers[i].text;
      const auto [sql, params] = oracleQuery(searches[i]);
      std::vector<std::string> want;
      for (const auto& r : rows(sql, params)) want.push_back(r[0]);
      const std::vector<std::string> got = numerosOf(answers[i]);
      // Guards against a search that passes only because both sides are empty. The hostile values
      // are run without it, since many of them rightly match nothing.
      if (requireRows) {
        ASSERT_FALSE(want.empty()) << "the data hold nothing to find";
      }
      // Up to 200 matches, the answer must hold exactly those tickets. Sets hide repeats, so the
      // sizes are compared too: A, A, B against A, B gives equal sets but 3 against 2. With more,
      // say 350, the answer must stop at 200 rows, each one of the 350.
      if (want.size() <= 200) {
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
                  std::set<std::string>(want.begin(), want.end()));
        EXPECT_EQ(got.size(), want.size());
      } else {
        EXPECT_EQ(got.size(), 200u);
        const std::set<std::string> allowed(want.begin(), want.end());
        for (const auto& n : got) EXPECT_TRUE(allowed.count(n)) << n;
      }
      // The answer must name the period really used, so a search with 0 or -3 has to show 7 days.
      const std::string days = std::to_string(searches[i].dias > 0 ? searches[i].dias : 7);
      EXPECT_NE(answers[i].text.find("**Filtros:** Período: " + days + " dias"), std::string::npos);
      if (want.empty()) {
        EXPECT_TRUE(answers[i].text.ends_with(
            "\n\nNenhum chamado encontrado com os filtros informados.\n"));
      }
    }
  }

  // A column name cannot be bound, so `column` goes into the SQL as it is; pass only literal
  // names.
  std::string fieldOfKnown(const char* column) {
    return scalar(std::string("SELECT ") + column + " FROM orvk_chamados WHERE NUMERO = ?1", {kKnown});
  }
};

TEST_F(TicketsSearchE2E, EachFilterReturnsOnlyMatchingTickets) {
  const std::string cliente = fieldOfKnown("CLIENTE");
  // The other client with the most tickets, which gives the two-item list below a good chance of
  // rows from both.
  const std::string otherCliente = scalar(
      "SELECT CLIENTE FROM orvk_chamados WHERE CLIENTE <> ?1 GROUP BY CLIENTE "
      "ORDER BY COUNT(*) DESC LIMIT 1", {cliente});
  const std::string fila = fieldOfKnown("EQUIPE");
  const std::string atendente = fieldOfKnown("ATENDENTE");
  const std::string tipo = fieldOfKnown("TIPO");
  const std::string suspenso = "Suspenso";
  // The searches without texts cover the default period, through 0 and -3, and an explicit one.
  // The rest try one filter at a time, some with two items, and the last joins three, which must
  // all hold. Each must find at least one ticket, or the test fails.
  std::vector<Search> searches = {
      {{}, 0},
      {{}, 30},
      {{}, -3},
      {{{"cliente", cliente}}, 60},
      {{{"cliente", cliente + ", " + otherCliente}}, 60},
      {{{"fila", fila}}, 60},
      {{{"atendente", atendente}}, 60},
      {{{"tipo", tipo}}, 60},
      {{{"categoria", "Network"}}, 60},
      {{{"categoria", "Rede, Banco"}}, 60},
      {{{"status", "TERMINADO"}}, 60},
      {{{"status", suspenso + ",Em atendimento"}}, 60},
      {{{"busca", "VPN"}}, 30},
      {{{"fila", fila}, {"status", "Em atendimento"}, {"busca", "túnel"}}, 60},
  };
  expectMatchesDatabase(searches, true);
}

TEST_F(TicketsSearchE2E, DefaultSearchLeavesOutCancelledAndTerminated) {
  // Without a cancelled or terminated ticket in the period, the checks below would pass even if
  // nothing were left out.
  ASSERT_NE(scalar("SELECT COUNT(*) FROM orvk_chamados WHERE STATUS IN ('Cancelado','TERMINADO') "
                   "AND DATA_ABERTURA >= datetime(?1, '-30 days')", {kNow}),
            "0");
  const ToolAnswer a = call1("pesquisar_chamados", "{\"dias\":30}");
  ASSERT_FALSE(a.isError) << a.text;
  const auto got = numerosOf(a);
  ASSERT_FALSE(got.empty());
  // The status is looked up in the database for each number, so the check does not depend on what
  // the table shows; the two searches of the text after it cover the status cells.
  for (const auto& n : got) {
    const std::string st = scalar("SELECT STATUS FROM orvk_chamados WHERE NUMERO = ?1", {n});
    EXPECT_NE(st, "Cancelado") << n;
    EXPECT_NE(st, "TERMINADO") << n;
  }
  EXPECT_EQ(a.text.find("| Cancelado |"), std::string::npos);
  EXPECT_EQ(a.text.find("| TERMINADO |"), std::string::npos);
}

TEST_F(TicketsSearchE2E, FreeTextFindsATicketThroughAnActivity) {
  // A text that stands in an activity of the ticket but not in its title or description.
  const std::string needle = "10.101.14.25";
  // Makes sure the ticket's own fields cannot explain the match, so finding it below proves that
  // the activities were searched.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM orvk_chamados WHERE NUMERO = ?1 AND "
                   "(TITULO LIKE '%' || ?2 || '%' OR DESCRICAO LIKE '%' || ?2 || '%')",
                   {kKnown, needle}),
            "0");
  const ToolAnswer a = call1("pesquisar_chamados", Search{{{"busca", needle}}, 30}.json());
  ASSERT_FALSE(a.isError) << a.text;
  const auto got = numerosOf(a);
  EXPECT_NE(std::find(got.begin(), got.end(), kKnown), got.end()) << a.text;
  EXPECT_NE(a.text.find("Busca: \"" + needle + "\""), std::string::npos);
}

// --- hostile values ----------------------------------------------------------

const std::vector<std::string>& hostileValues() {
  // The values try to end a string literal, act as LIKE wildcards, close the markup around a query
  // or break a line. The last needs its explicit length of 8: built from the bare literal, the
  // string would stop at the NUL and be just "nul".
  static const std::vector<std::string> v = {
      "'",
      "'; DROP TABLE canary; --",
      "x' OR '1'='1",
      "%",
      "_",
      "]]>",
      "</dsquery>",
      "a\nb",
      "\n'; DELETE FROM orvk_chamados; --\n",
      std::string("nul\0byte", 8),
  };
  return v;
}

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

TEST_F(TicketsSearchE2E, HostileValuesNeverChangeTheStatement) {
  // Taken before anything hostile is sent and compared at the very end, so a deletion by any call
  // in between shows.
  const std::string tickets = scalar("SELECT COUNT(*) FROM orvk_chamados");
  const char* args[] = {"cliente", "fila", "atendente", "tipo", "categoria", "status", "busca"};

  // get_chamado: a clean not-found for every value.
  std::vector<std::pair<std::string, std::string>> detail;
  for (const auto& v : hostileValues()) detail.push_back({"get_chamado", numeroArgs(v)});
  const auto answers = call(detail);
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string& v = hostileValues()[i];
    SCOPED_TRACE(numeroArgs(v));
    ASSERT_TRUE(answers[i].parsed);
    EXPECT_TRUE(answers[i].isError);
    // With a NUL in the number the wording after the prefix is left open, as the service may
    // refuse the value before looking for a ticket.
    if (holdsNul(v)) {
      EXPECT_TRUE(answers[i].text.starts_with("Erro ao buscar chamado: ")) << answers[i].text;
    } else {
      EXPECT_EQ(answers[i].text, "Erro ao buscar chamado: chamado " + v + " não encontrado");
    }
  }

  // pesquisar_chamados: each value through each argument finds exactly what
  // the database finds for the same value as a bound parameter.
  std::vector<Search> plain, withNul;
  for (const char* arg : args) {
    // Seven arguments with ten values each: the nine without a NUL give 63 searches compared with
    // the database, and the other seven go to the looser check below.
    for (const auto& v : hostileValues()) (holdsNul(v) ? withNul : plain).push_back({{{arg, v}}, 0});
  }
  // As a bound value "%" is a wildcard in `categoria` and `busca` but plain text in the IN lists,
  // and the tool must draw the same line to give the same tickets.
  expectMatchesDatabase(plain, false);

  // A NUL byte may be refused by the service; then the error is a clean one.
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& s : withNul) calls.push_back({"pesquisar_chamados", s.json()});
  for (const ToolAnswer& a : call(calls)) {
    ASSERT_TRUE(a.parsed);
    if (a.isError) {
      EXPECT_TRUE(a.text.starts_with("Erro ao pesquisar chamados: ")) << a.text;
    } else {
      EXPECT_TRUE(a.text.starts_with("# Pesquisa de Chamados (")) << a.text;
    }
  }

  // Had a DROP TABLE run, these queries would have no table to read; the row count and the token
  // also show a deleted or altered row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM canary"), "1");
  EXPECT_EQ(scalar("SELECT token FROM canary"), kCanary);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orvk_chamados"), tickets);
}

}  // namespace
}  // namespace deskrelay
