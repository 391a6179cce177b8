// The generated data, and the three tools' statements run on it
// exactly as deskrelay sends them.
#include "sim/generator.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "chargeability/team_roster.h"
#include "tests/support/tool_statements.h"

namespace deskrelay::sim {
namespace {

namespace toolsql = deskrelay::testing::toolsql;

// Generates databases with a fixed clock and checks their contents through the SQL texts that the
// three tools send. Fixture tests start from a fresh database with default options; the last three
// tests choose their own seed, row count or database. Test statements mostly go through run(),
// which returns columns and rows, and one() narrows that to a single cell for counts. Expected
// dates are worked out from this constant, so changing it means recomputing them: a ticket opened
// 3 days before it gives 2024-03-10, and the default week starts at 2024-03-06 10:30.
constexpr const char* kNow = "2024-03-13 10:30:00";  // a Wednesday

// Static helpers are public so that plain TEST cases, which do not derive from the fixture, can
// still build a database through it.
class Generated : public ::testing::Test {
 public:
  // Order matters: the schema must exist before generateData fills it. EXPECT is used rather than
  // ASSERT because gtest's ASSERT macros return without a value and so need a void function.
  static std::unique_ptr<Database> make(SimClock& clock, const GenOptions& g) {
    auto db = Database::open("", &clock);
    EXPECT_TRUE(db);
    EXPECT_TRUE((*db)->createSchema());
    auto stats = generateData(**db, g);
    // error() is evaluated only on failure; calling it on an expected that holds a value is
    // undefined behaviour.
    EXPECT_TRUE(stats) << (stats ? "" : stats.error());
    return std::move(*db);
  }

 protected:
  void SetUp() override { db_ = make(clock_, GenOptions{}); }

  // A failed statement marks the test as failed, prints the SQL and still returns the sink, so
  // callers that index rows need their own ASSERT on the row count first.
  CollectingSink run(const std::string& tsql) {
    CollectingSink sink;
    auto r = db_->runBatch(tsql, sink);
    EXPECT_TRUE(r) << (r ? "" : r.error()) << "\n" << tsql;
    return sink;
  }
  // Gives "NULL" both for an empty result and for a null cell. Comparing that with "0" simply
  // fails, but std::stoi on it throws, so numeric callers should pass a COUNT, which always yields
  // a number.
  std::string one(const std::string& tsql) {
    auto s = run(tsql);
    return s.rows.empty() || !s.rows[0][0] ? "NULL" : *s.rows[0][0];
  }
  // Looks a column up by name so that checks survive a change of column order. A missing name
  // records a failure and falls back to index 0, so later messages may then refer to the wrong
  // column.
  static size_t col(const CollectingSink& s, const std::string& name) {
    for (size_t i = 0; i < s.columns.size(); ++i)
      if (s.columns[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  // Declared before db_ because members are destroyed in reverse order: the database is given this
  // clock's address and must go first.
  SimClock clock_{parseDateTime(kNow)};
  std::unique_ptr<Database> db_;
};

TEST_F(Generated, TicketStatementFindsTheKnownTicketWithEveryColumn) {
  auto s = run(toolsql::ticketStatement("1081120"));
  EXPECT_EQ(s.columns, (std::vector<std::string>{
                           "NUMERO", "TITULO", "DESCRICAO", "CLIENTE", "SOLICITANTE", "STATUS", "PRIORIDADE",
                           "TIPO", "EQUIPE", "ATENDENTE", "CRIADOR", "CLASSIFICACAO_1", "CLASSIFICACAO_2",
                           "CLASSIFICACAO_3", "DATA_ABERTURA", "ULTIMA_ATUALIZACAO", "DATA_INICIO", "DATA_TERMINO",
                           "DATA_LIMITE", "SLA", "EXPIRADO", "IC", "LOCALIDADE", "MODO_ABERTURA", "SOLUCAO",
                           "SINTOMA"}));
  // Fatal on purpose, since the next line takes rows[0].
  ASSERT_EQ(s.rows.size(), 1u);
  const auto& r = s.rows[0];
  EXPECT_EQ(*r[col(s, "NUMERO")], "1081120");
  EXPECT_EQ(*r[col(s, "CLIENTE")], "VALDORA");
  EXPECT_EQ(*r[col(s, "EQUIPE")], "TORVIN - REDES");
  EXPECT_EQ(*r[col(s, "STATUS")], "Em atendimento");
  EXPECT_EQ(*r[col(s, "DATA_ABERTURA")], "2024-03-10 08:47:12.000");
  EXPECT_EQ(*r[col(s, "ULTIMA_ATUALIZACAO")], "2024-03-12 14:20:00.000");
  // An open ticket has no end date, and it must arrive as a null, not as empty text.
  EXPECT_FALSE(r[col(s, "DATA_TERMINO")].has_value());
  EXPECT_NE(r[col(s, "DESCRICAO")]->find("matriz & filial"), std::string::npos);
  EXPECT_NE(r[col(s, "DESCRICAO")]->find('\n'), std::string::npos);

  EXPECT_TRUE(run(toolsql::ticketStatement("12'3")).rows.empty());      // quoted, finds nothing
  EXPECT_TRUE(run(toolsql::ticketStatement(" 1081120 ")).rows.empty());  // spaces kept
}

TEST_F(Generated, ActivitiesStatementListsTheKnownTicketsActivitiesNewestFirst) {
  auto s = run(toolsql::activitiesStatement("1081120"));
  EXPECT_EQ(s.columns, (std::vector<std::string>{"dsacompanhamento", "dtacompanhamento", "nrduracao",
                                                 "dtinicioacompanhamento", "dtterminoacompanhamento",
                                                 "responsavel"}));
  // Also guards the direct indexing of the first row below.
  ASSERT_EQ(s.rows.size(), static_cast<size_t>(kKnownTicketActivities));
  // Newest first.
  EXPECT_EQ(*s.rows[0][1], "2024-03-12 14:20:00.000");
  EXPECT_FALSE(s.rows[0][2].has_value());  // no duration
  double total = 0;
  bool vpn = false;
  for (const auto& r : s.rows) {
    // The activity without a duration is skipped, as dereferencing an empty optional is undefined.
    // The remaining ones must add up to 3.65 hours.
    if (r[2]) total += std::stod(*r[2]);
    // Both texts must occur in the same activity, not spread over two.
    if (r[0]->find("VPN") != std::string::npos && r[0]->find("10.101.14.25") != std::string::npos) vpn = true;
    EXPECT_TRUE(r[5].has_value());
  }
  // EXPECT_DOUBLE_EQ allows a few units in the last place, which absorbs the rounding of summing
  // decimal fractions.
  EXPECT_DOUBLE_EQ(total, 3.65);
  EXPECT_TRUE(vpn);
  EXPECT_TRUE(run(toolsql::activitiesStatement("1081121")).rows.empty());
}

TEST_F(Generated, SearchWithoutFiltersGivesTheWeeksOpenTicketsNewestFirst) {
  auto s = run(toolsql::searchStatement({}));
  EXPECT_EQ(s.columns, (std::vector<std::string>{"NUMERO", "AGE_DIAS", "TITULO", "CLIENTE", "STATUS", "PRIORIDADE",
                                                 "DATA_ABERTURA", "CATEGORIA", "TIPO", "ATENDENTE", "EQUIPE"}));
  EXPECT_GE(s.rows.size(), 40u);
  EXPECT_LE(s.rows.size(), 200u);
  // Sorts after any date text of this era, so the first row passes. Comparing as strings works
  // because the dates are fixed width with the year first.
  std::string previous = "9999";
  bool known = false;
  for (const auto& r : s.rows) {
    EXPECT_NE(*r[4], "Cancelado");
    EXPECT_NE(*r[4], "TERMINADO");
    EXPECT_GE(*r[6], "2024-03-06 10:30:00.000");
    EXPECT_LE(*r[6], previous);  // newest first
    previous = *r[6];
    int age = std::stoi(*r[1]);
    EXPECT_GE(age, 0);
    EXPECT_LE(age, 7);
    // The CASE strips "1 " .. "5 ", "8 ", "9 " but keeps "0 ", "6 ", "7 ".
    EXPECT_FALSE(std::regex_match(*r[7], std::regex("[1-589] .*"))) << *r[7];
    if (*r[0] == "1081120") {
      known = true;
      EXPECT_EQ(*r[7], "INC - Network");
      // Opened 2024-03-10 08:47:12 and read at 2024-03-13 10:30, hence 3 days.
      EXPECT_EQ(*r[1], "3");
    }
  }
  EXPECT_TRUE(known);
}

TEST_F(Generated, SearchKeepsTheCategoriesOutsideTheStrippedPrefixes) {
  // Naming six statuses, closed ones included, and the full 60 days widens the result enough for
  // rarer categories to turn up.
  auto s = run(toolsql::searchStatement({.status = "Em atendimento,Aguardando atendimento,Suspenso,Aguardando cliente,"
                                                "Cancelado,TERMINADO",
                                      .dias = 60}));
  std::set<std::string> cats;
  for (const auto& r : s.rows) cats.insert(*r[7]);
  // One hit per group is enough, so the test does not depend on which categories the seed happens
  // to draw.
  EXPECT_TRUE(cats.count("6 Banco de Dados") || cats.count("0 Acessos") || cats.count("7 Telefonia"));
  // These have no digit followed by a space at the start. "5Backup" is the close case: it begins
  // with 5, but must not be cut like "5 ".
  EXPECT_TRUE(cats.count("Monitoramento") || cats.count("5Backup") || cats.count("Estações de trabalho"));
}

TEST_F(Generated, SearchWithEveryFilter) {
  // Sets all the filters at once, with lists that have blanks after the comma and a name with an
  // apostrophe, so splitting, trimming and quoting are exercised together.
  toolsql::Search a{.cliente = "VALDORA, O'Hara Têxtil",
                 .fila = "TORVIN - REDES",
                 .atendente = "Marcolino Severo Andrade",
                 .tipo = "INCIDENTE,5. Solicitação",
                 .categoria = "Network, Rede",
                 .status = "Em atendimento",
                 .busca = "10.101.14.25",
                 .dias = 30};
  auto s = run(toolsql::searchStatement(a));
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(*s.rows[0][0], "1081120");
  // The free text reaches the activities through ID IN (SELECT cdchamado ...).
  auto vpn = run(toolsql::searchStatement({.busca = "PSK & ajuste"}));
  ASSERT_EQ(vpn.rows.size(), 1u);
  EXPECT_EQ(*vpn.rows[0][0], "1081120");
  // Case-insensitive LIKE and IN, as the server's collation.
  EXPECT_FALSE(run(toolsql::searchStatement({.cliente = "valdora", .busca = "vpn"})).rows.empty());
}

TEST_F(Generated, SearchFindsTheClosedKnownTicketOnlyWithItsStatus) {
  auto has = [&](const toolsql::Search& a) {
    for (const auto& r : run(toolsql::searchStatement(a)).rows)
      if (*r[0] == "1081121") return true;
    return false;
  };
  // The ticket is 12 days old, so 30 days reach it and the default statuses alone keep it out.
  EXPECT_FALSE(has({.dias = 30}));
  EXPECT_TRUE(has({.status = "TERMINADO", .dias = 30}));
  EXPECT_FALSE(has({.status = "TERMINADO"}));  // 12 days old, the default week misses it
}

TEST_F(Generated, ReportCoversEveryRosteredMemberAndHonoursTeamAndQueue) {
  auto s = run(toolsql::reportStatement(0, "", {}));
  EXPECT_EQ(s.columns, (std::vector<std::string>{"RESPONSAVEL", "DW", "HH", "DT_INICIO", "DT_FIM", "MINUTOS"}));
  EXPECT_GT(s.rows.size(), 300u);
  std::set<std::string> names;
  for (const auto& r : s.rows) {
    // Columns dereferenced below must not be null. DT_INICIO and DT_FIM are left out of the check.
    ASSERT_TRUE(r[0] && r[1] && r[2] && r[5]);
    names.insert(*r[0]);
    int dw = std::stoi(*r[1]), hh = std::stoi(*r[2]);
    EXPECT_GE(dw, 1);
    EXPECT_LE(dw, 7);
    EXPECT_GE(hh, 0);
    EXPECT_LE(hh, 23);
    EXPECT_GE(std::stod(*r[5]), 0.0);
  }
  for (const auto& team : chargeability::kTeamRosters)
    for (std::string_view m : team.members) EXPECT_TRUE(names.count(std::string(m))) << m;

  // The team and queue clauses.
  std::vector<std::string> redes(chargeability::kRedesMembers.begin(), chargeability::kRedesMembers.end());
  // Narrowing by queue and members must leave rows, otherwise the loop after it would pass without
  // checking anything.
  auto t = run(toolsql::reportStatement(30, "TORVIN - REDES", redes));
  EXPECT_FALSE(t.rows.empty());
  for (const auto& r : t.rows) EXPECT_TRUE(std::find(redes.begin(), redes.end(), *r[0]) != redes.end());
  EXPECT_TRUE(run(toolsql::reportStatement(30, "A , B'C", {"x"})).rows.empty());
  // A very long period still runs (DATEADD stays in the calendar).
  EXPECT_EQ(run(toolsql::reportStatement(36500, "", {})).rows.size(),
            static_cast<size_t>(std::stoll(one("SELECT COUNT(*) FROM vw_ORVK_HorasPorChamado WHERE Total_FUNC IS NOT NULL"))));
}

TEST_F(Generated, ReportPeriodBeyondTheCalendarFailsAsTheServerDoes) {
  CollectingSink sink;
  // The largest 32-bit int still fits the argument, but that many days back leaves the datetime
  // range, so the batch must return an error instead of rows.
  auto r = db_->runBatch(toolsql::reportStatement(2147483647, "", {}), sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Adding a value to a 'datetime' column caused an overflow.");
}

TEST_F(Generated, HoursViewCorrespondsToTheActivities) {
  // Equal counts mean that activities without a start, end or duration still have their row in the
  // view.
  EXPECT_EQ(one("SELECT COUNT(*) FROM vw_ORVK_HorasPorChamado"), one("SELECT COUNT(*) FROM hd_acompanhamento"));
  // A null on either side makes != unknown, so such rows are not counted as mismatches.
  EXPECT_EQ(one("SELECT COUNT(*) FROM vw_ORVK_HorasPorChamado v JOIN orvk_chamados c ON c.ID = v.CDCHAMADO "
                "WHERE v.EQUIPE != c.EQUIPE"),
            "0");
  auto s = run("SELECT Total_FUNC FROM vw_ORVK_HorasPorChamado WHERE Total_FUNC IS NOT NULL");
  // regex_match covers the whole text, so a total of 100 hours or more, or one with 60 minutes,
  // would fail.
  for (const auto& r : s.rows) EXPECT_TRUE(std::regex_match(*r[0], std::regex("\\d\\d:[0-5]\\d:[0-5]\\d"))) << *r[0];
  // This is the activity across 18:00: an hour and a half from 17:30 ends at 19:00.
  EXPECT_EQ(one("SELECT Total_FUNC FROM vw_ORVK_HorasPorChamado WHERE CDCHAMADO = 1081120 "
                "AND DATA_INICIO_ACOMPANHAMENTO LIKE '%17:30%'"),
            "01:30:00");
}

TEST_F(Generated, ActivitiesStraddleTheWindowMidnightAndWeekends) {
  // The test against '' drops null starts as well, since comparing null is never true. The
  // condition is appended after AND, so one containing OR needs its own parentheses.
  auto count = [&](const std::string& where) {
    return std::stoi(one("SELECT COUNT(*) FROM hd_acompanhamento WHERE dtinicioacompanhamento != '' AND " + where));
  };
  // Same day, beginning before 09:00 and ending at 09:00 or later.
  EXPECT_GT(count("DATEPART(HOUR, dtinicioacompanhamento) < 9 AND DATEPART(HOUR, dtterminoacompanhamento) >= 9 "
                  "AND DATEDIFF(DAY, dtinicioacompanhamento, dtterminoacompanhamento) = 0"),
            10);
  EXPECT_GT(count("DATEPART(HOUR, dtinicioacompanhamento) < 18 AND DATEPART(HOUR, dtterminoacompanhamento) >= 18"),
            10);
  // DATEDIFF counts midnights crossed, not elapsed days: 23:50 to 00:10 already gives 1.
  EXPECT_GT(count("DATEDIFF(DAY, dtinicioacompanhamento, dtterminoacompanhamento) = 1"), 10);
  EXPECT_GT(count("DATEPART(DW, dtinicioacompanhamento) IN (1, 7)"), 10);
  // With Sunday as 1, day 6 is Friday, and three midnights later is Monday: the activity spans a
  // whole weekend.
  EXPECT_GT(count("DATEPART(DW, dtinicioacompanhamento) = 6 AND "
                  "DATEDIFF(DAY, dtinicioacompanhamento, dtterminoacompanhamento) = 3"),
            3);
  // Some records have no start (empty or NULL), some no duration.
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM hd_acompanhamento WHERE dtinicioacompanhamento = ''")), 5);
  // Counted apart from the empty text, because = '' does not match null.
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM hd_acompanhamento WHERE dtinicioacompanhamento IS NULL")), 5);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM hd_acompanhamento WHERE nrduracao IS NULL")), 5);
}

TEST_F(Generated, DatesLieInThePeriodAndBeforeNow) {
  EXPECT_EQ(one("SELECT COUNT(*) FROM orvk_chamados WHERE DATA_ABERTURA > GETDATE() "
                "OR DATA_ABERTURA < DATEADD(DAY, -60, GETDATE())"),
            "0");
  // An activity may not precede its ticket's opening nor lie in the future.
  EXPECT_EQ(one("SELECT COUNT(*) FROM hd_acompanhamento a JOIN orvk_chamados c ON c.ID = a.cdchamado "
                "WHERE a.dtacompanhamento > GETDATE() OR a.dtacompanhamento < c.DATA_ABERTURA "
                "OR a.dtterminoacompanhamento > GETDATE()"),
            "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM orvk_chamados WHERE ID != CAST(NUMERO AS INTEGER)"), "0");
  // The 400 tickets of the default options plus the two well-known ones.
  EXPECT_EQ(one("SELECT COUNT(*) FROM orvk_chamados"), "402");
}

TEST_F(Generated, ValuesExerciseEscaping) {
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE TITULO LIKE '%&%' OR CLIENTE LIKE '%&%'")), 0);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE TITULO LIKE '%<%'")), 0);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE TITULO LIKE '%\"%'")), 0);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE CLIENTE = 'O''Hara Têxtil'")), 0);
  // INSTR is not a T-SQL function, so this check suits the simulator's engine but not a real SQL
  // Server.
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM hd_acompanhamento WHERE INSTR(dsacompanhamento, CHAR(10)) > 0")),
            0);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE LENGTH(TITULO) > 60")), 0);
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE SINTOMA = DESCRICAO")), 0);
}

TEST_F(Generated, UnassignedTicketsHaveANullAgent) {
  // Shows that such tickets exist; without it the two zero counts below could hold trivially.
  EXPECT_GT(std::stoi(one("SELECT COUNT(*) FROM orvk_chamados WHERE ATENDENTE IS NULL")), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM orvk_chamados WHERE ATENDENTE = ''"), "0");
  // One direction only: a waiting ticket may still have an agent.
  EXPECT_EQ(one("SELECT COUNT(*) FROM orvk_chamados WHERE ATENDENTE IS NULL AND STATUS != 'Aguardando atendimento'"),
            "0");
}

TEST_F(Generated, EveryRosterMemberIsAUser) {
  // Expecting exactly 1 catches duplicates as well as missing users.
  for (const auto& team : chargeability::kTeamRosters)
    for (std::string_view m : team.members)
      EXPECT_EQ(one("SELECT COUNT(*) FROM ad_usuario WHERE nmusuario = '" + toolsql::safe(m) + "'"), "1") << m;
  EXPECT_EQ(one("SELECT token FROM canary"), std::string(kCanaryToken));
}

// Flattens three tables into one string for comparison. ORDER BY keeps row order from mattering,
// and the separator keeps "ab","c" distinct from "a","bc".
std::string dump(Database& db) {
  std::string out;
  for (const char* q : {"SELECT * FROM orvk_chamados ORDER BY ID", "SELECT * FROM hd_acompanhamento ORDER BY 1",
                        "SELECT * FROM ad_usuario ORDER BY 1"}) {
    CollectingSink s;
    EXPECT_TRUE(db.runBatch(q, s));
    for (const auto& r : s.rows)
      for (const auto& v : r) out += (v ? *v : "NULL") + "\x1f";
  }
  return out;
}

TEST(Generator, SameSeedSameData) {
  SimClock clock(parseDateTime(kNow));
  GenOptions g;
  g.seed = 42;
  auto a = Generated::make(clock, g);
  auto b = Generated::make(clock, g);
  EXPECT_EQ(dump(*a), dump(*b));
  // A different seed must change the data; otherwise a generator that ignored the seed would pass
  // the first comparison.
  g.seed = 43;
  auto c = Generated::make(clock, g);
  EXPECT_NE(dump(*a), dump(*c));
}

TEST(Generator, ReportRowsGivesExactlyThatManyRows) {
  SimClock clock(parseDateTime(kNow));
  GenOptions g;
  g.tickets = 30;
  // Far more than 30 tickets would need: beyond the five fixed activities, 4995 must be spread
  // over the generated tickets, about 166 apiece.
  g.reportRows = 5000;
  auto db = Generated::make(clock, g);
  CollectingSink s;
  ASSERT_TRUE(db->runBatch("SELECT COUNT(*) FROM vw_ORVK_HorasPorChamado", s));
  EXPECT_EQ(*s.rows[0][0], "5000");
  CollectingSink k;
  ASSERT_TRUE(db->runBatch(toolsql::activitiesStatement("1081120"), k));
  // Reaching the total must not add activities to the well-known ticket.
  EXPECT_EQ(k.rows.size(), static_cast<size_t>(kKnownTicketActivities));
}

TEST(Generator, RejectsImpossibleOptions) {
  SimClock clock(parseDateTime(kNow));
  // Built by hand because make() expects generateData to succeed.
  auto db = Database::open("", &clock);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->createSchema());
  GenOptions g;
  // Below the five activities the well-known ticket always has, so the exact count cannot be met
  // and an error is due.
  g.reportRows = 2;
  EXPECT_FALSE(generateData(**db, g));
}

}  // namespace
}  // namespace deskrelay::sim
