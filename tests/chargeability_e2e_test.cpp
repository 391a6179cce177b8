// relatorio_chargeability through the built server against the simulator:
// the per-person figures of a team report must agree with sums taken
// directly on the simulator's database over the same period.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chargeability/team_roster.h"
#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay {
namespace {

using deskrelay::testing::SimDb;
using deskrelay::testing::Simulator;

struct Figures {
  int64_t registros = 0;
  double total = 0;  // hours
};

// "| Nome | 12 | 140.0h | 15.0h | **155.0h** | 🟢 92.3% |" -> name, figures.
std::map<std::string, Figures> tableRows(const std::string& md) {
  std::map<std::string, Figures> rows;
  // Rows are read from the line after the first separator up to the first line that does not start
  // with a bar and a blank. Without a separator the map comes back empty.
  size_t pos = md.find("|---|");
  if (pos == std::string::npos) return rows;
  pos = md.find('\n', pos) + 1;
  while (pos < md.size() && md.compare(pos, 2, "| ") == 0) {
    const size_t end = md.find('\n', pos);
    const std::string line = md.substr(pos, end - pos);
    std::vector<std::string> cells;
    // Starts past the leading bar and blank, then cuts at each bar with a blank on both sides. The
    // last cell has no such bar after it, so the closing one ends it: in "| Nome | 12 |" the cells
    // start at 2 and 9, and the next start, 14, is past the 13 characters and ends the loop.
    for (size_t a = 2; a < line.size();) {
      size_t b = line.find(" | ", a);
      if (b == std::string::npos) b = line.rfind(" |");
      cells.push_back(line.substr(a, b - a));
      a = b + 3;
    }
    // The fifth cell is read below, so shorter rows must be passed over.
    if (cells.size() >= 5) {
      Figures f;
      f.registros = std::stoll(cells[1]);
      // Without its two leading asterisks the cell is 155.0h**, and stod stops at the h, giving
      // 155.0.
      f.total = std::stod(cells[4].substr(2));  // "**155.0h**"
      rows[cells[0]] = f;
    }
    pos = end + 1;
  }
  return rows;
}

// Unrounded reference figures, in minutes where Figures holds hours.
struct DbSums {
  int64_t registros = 0;
  double minutes = 0;
};

// The report's statement, restated on the plain schema: the rows of the
// team's members since `cutoff` (a local date-time text, as GETDATE gives).
std::map<std::string, DbSums> sumsSince(sqlite3* db, const std::string& cutoff) {
  std::string names;
  for (auto n : chargeability::kRedesMembers) {
    names += (names.empty() ? "'" : ",'") + std::string(n) + "'";
  }
  // Total_FUNC is cut by position into hours, minutes and, from its last two characters, seconds:
  // 01:30:30 gives 60 + 30 + 0.5 = 90.5 minutes. An empty start date falls back to DATA_COMPLETA.
  // Dates compare as text, which follows time order only while both sides use the same year-first
  // layout. Someone with no matching rows gets no group, hence no map entry.
  const std::string sql =
      "SELECT RESPONSAVEL, COUNT(*), SUM(CAST(substr(Total_FUNC, 1, 2) AS INTEGER) * 60 + "
      "CAST(substr(Total_FUNC, 4, 2) AS INTEGER) + CAST(substr(Total_FUNC, -2, 2) AS REAL) / 60) "
      "FROM vw_ORVK_HorasPorChamado WHERE Total_FUNC IS NOT NULL AND Total_FUNC != '' "
      "AND COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA) >= ?1 "
      "AND RESPONSAVEL IN (" + names + ") GROUP BY RESPONSAVEL";
  sqlite3_stmt* st = nullptr;
  std::map<std::string, DbSums> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
    return out;
  }
  sqlite3_bind_text(st, 1, cutoff.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    DbSums s;
    s.registros = sqlite3_column_int64(st, 1);
    s.minutes = sqlite3_column_double(st, 2);
    // SQLite's text pointer lasts only until the next step or finalize, so the map key has to be a
    // copy.
    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = s;
  }
  sqlite3_finalize(st);
  return out;
}

// Uses the connection only to evaluate a date expression; no table is read. The clock is turned to
// local time before the days are taken off, so 30 gives the same local time of day 30 dates back,
// with milliseconds.
std::string localCutoff(sqlite3* db, int dias) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-" +
                          std::to_string(dias) + " days')";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

TEST(ChargeabilityE2E, TeamTotalsAgreeWithTheDatabase) {
  if (access(testing::simulatorBinary().c_str(), X_OK) != 0 ||
      access(testing::deskrelayBinary().c_str(), X_OK) != 0) {
    GTEST_SKIP() << "simulator or server not built";
  }
  const std::string dir = testing::makeTempDir("/tmp/deskrelay-charge-e2e");
  ASSERT_FALSE(dir.empty());
  const std::string dbPath = dir + "/sim.db";

  const Simulator sim({"--db", dbPath, "--seed", "11"});
  const std::string& url = sim.url;
  ASSERT_EQ(url.rfind("http", 0), 0u) << url;

  const SimDb simDb(dbPath);
  ASSERT_TRUE(simDb.ok());
  sqlite3* db = simDb.handle();
  const std::string before = localCutoff(db, 30);

  const std::string request =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n" +
      testing::toolCallLine(2, "relatorio_chargeability", "{\"equipe\":\"REDES\"}");
  auto run = testing::runDeskrelay(url, request);
  // Taken after the server has finished, so this cutoff cannot be earlier than the one the report
  // used.
  const std::string after = localCutoff(db, 30);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_FALSE(run.timedOut);

  std::string response;
  for (const std::string& l : testing::splitLines(run.out)) {
    if (l.find("\"id\":2") != std::string::npos) response = l;
  }
  ASSERT_FALSE(response.empty()) << run.out;
  ASSERT_EQ(response.find("\"isError\""), std::string::npos) << response;
  const std::string md = testing::anyToolAnswer(response).text;
  EXPECT_EQ(md.rfind("# Relatório de Chargeability\n\n**Filtros:** Período: 30 dias | "
                     "Equipe: REDES | Base: ",
                     0),
            0u)
      << md;

  // The server's cutoff lies between the two taken here; when no row falls
  // between them, the database answer is one and the same.
  const auto sums = sumsSince(db, before);
  const auto later = sumsSince(db, after);
  // A later cutoff can only drop rows, so equal counts per person mean both queries saw the same
  // rows. The contains test must come before at, which throws on an absent name.
  bool same = sums.size() == later.size();
  for (const auto& [nome, s] : sums) {
    same = same && later.contains(nome) && later.at(nome).registros == s.registros;
  }
  if (!same) GTEST_SKIP() << "a row sits on the cutoff";
  const auto rows = tableRows(md);
  ASSERT_FALSE(sums.empty()) << "the simulator logged no REDES hours in 30 days";
  // Equal sizes, together with the lookup of each database name below, also rule out a name in the
  // report that the database does not give.
  ASSERT_EQ(rows.size(), sums.size()) << md;
  for (const auto& [nome, s] : sums) {
    SCOPED_TRACE(nome);
    auto it = rows.find(nome);
    ASSERT_NE(it, rows.end()) << md;
    EXPECT_EQ(it->second.registros, s.registros);
    // Each record's normal and extra are rounded to a tenth of a minute,
    // and Total to a tenth of an hour.
    const double slack = 0.05 + 0.05 * static_cast<double>(s.registros) / 60 + 1e-9;
    // The database minutes become hours here. With 12 records the slack is 0.05 + 0.05 * 12 / 60 =
    // 0.06 h, so a sum of 155.04 h still agrees with a printed 155.0h.
    EXPECT_NEAR(it->second.total, s.minutes / 60, slack);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace deskrelay
