/*
 * Checks the chargeability report from the statement it sends to the Markdown it returns, without
 * a network: FakeTransport hands back queued answers and records the requests. Roster lookup and
 * statement text are tested as plain functions. The other tests go through ReportTest, where
 * serve() queues a login answer and then a query answer, and run() calls the report with business
 * hours the test chooses. Each report logs in anew, so both answers must be queued, in that order,
 * before it runs. Where the Markdown is compared whole, one changed space or digit fails the test.
 */
#include "chargeability/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "chargeability/report_format.h"
#include "chargeability/team_roster.h"
#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::chargeability {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

// The fixed start of the statement, cut right after the minus sign so that a case's tail can begin
// with the number of days. It is compared byte for byte, so a change to the SQL, even to its
// spacing, must be made here too. MINUTOS turns a Total_FUNC of 01:30:30 into 60 + 30 + 0.5 =
// 90.5.
constexpr char kHead[] =
    "SELECT\n"
    "  RESPONSAVEL,\n"
    "  DATEPART(DW, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS DW,\n"
    "  DATEPART(HOUR, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS HH,\n"
    "  DATA_INICIO_ACOMPANHAMENTO AS DT_INICIO,\n"
    "  DATA_FIM_ACOMPANHAMENTO AS DT_FIM,\n"
    "  CAST(LEFT(Total_FUNC, 2) AS INT) * 60\n"
    "    + CAST(SUBSTRING(Total_FUNC, 4, 2) AS INT)\n"
    "    + CAST(RIGHT(Total_FUNC, 2) AS FLOAT) / 60 AS MINUTOS\n"
    "FROM QUALITOR.dbo.vw_ORVK_HorasPorChamado\n"
    "WHERE Total_FUNC IS NOT NULL AND Total_FUNC != ''\n"
    "  AND COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA) >= "
    "DATEADD(DAY, -";

// The period defaults to 30 here, not to the record's own 0, because the statement cases call the
// builder directly, without the report settling the period first. Tests of that default pass 0 or
// less.
ChargeabilityArgs argsOf(std::string equipe, std::string atendente, std::string fila,
                         int64_t dias = 30) {
  return {std::move(equipe), std::move(atendente), std::move(fila), dias};
}

// Joins names as the IN list does: A and B give 'A','B'. Apostrophes are not doubled, which works
// as long as the CLOUD and REDES names have none.
std::string quoted(std::span<const std::string_view> names) {
  std::string s;
  for (auto n : names) s += (s.empty() ? "'" : ",'") + std::string(n) + "'";
  return s;
}

TEST(Equipes, TeamsAreFoundByTheirExactKey) {
  struct Case {
    std::string_view key;
    size_t members;
  };
  // These counts repeat the roster's sizes, so a deployment that replaces the names has to change
  // them too.
  for (const Case& c : {Case{"CLOUD", 9}, Case{"LINUX", 9}, Case{"REDES", 5}, Case{"VIRTUALIZAÇÃO", 2},
                        Case{"WINDOWS", 6}}) {
    const TeamRoster* team = findTeam(c.key);
    ASSERT_NE(team, nullptr) << c.key;
    EXPECT_EQ(team->key, c.key);
    EXPECT_EQ(team->members.size(), c.members) << c.key;
    EXPECT_TRUE(std::is_sorted(team->members.begin(), team->members.end())) << c.key;
  }
  // Lower case, a trailing space and missing accents each miss, since the lookup neither trims nor
  // folds its key.
  for (std::string_view unknown : {"cloud", "REDES ", "", "VIRTUALIZACAO", "NOPE"}) {
    EXPECT_EQ(findTeam(unknown), nullptr) << unknown;
  }
  // Holds the lookup to compile time, and to returning a pointer into the table itself, not to a
  // copy.
  static_assert(findTeam("REDES") == &kTeamRosters[2]);
}

// Pins the filter rules: the queue clause comes before the name clause, and given names win over
// the team. Items are trimmed, quotes doubled, empty items and repeated teams kept. Unknown teams
// are dropped, so "CLOUD, redes" leaves CLOUD alone, and with no known team there is no name
// clause. Blank but non-empty text still filters, on one empty name.
TEST(Statement, FiltersAndRuleOrder) {
  const std::string cloud = quoted(kCloudMembers);
  const std::string redes = quoted(kRedesMembers);
  struct C {
    ChargeabilityArgs args;
    std::string tail;  // what follows "DATEADD(DAY, -"
  };
  const C cases[] = {
      {argsOf("", "", ""), "30, GETDATE())"},
      {argsOf("", "", "", 9223372036854775807), "9223372036854775807, GETDATE())"},
      {argsOf("REDES", " A ,B ", "", 7), "7, GETDATE())\n  AND RESPONSAVEL IN ('A','B')"},
      {argsOf("", " \t ", ""), "30, GETDATE())\n  AND RESPONSAVEL IN ('')"},
      {argsOf("", "O'Neil,,", ""), "30, GETDATE())\n  AND RESPONSAVEL IN ('O''Neil','','')"},
      {argsOf("CLOUD, redes", "", ""), "30, GETDATE())\n  AND RESPONSAVEL IN (" + cloud + ")"},
      {argsOf("REDES,REDES", "", ""),
       "30, GETDATE())\n  AND RESPONSAVEL IN (" + redes + "," + redes + ")"},
      {argsOf("redes,NOPE", "", ""), "30, GETDATE())"},
      {argsOf("", "", "A , B'C"), "30, GETDATE())\n  AND EQUIPE IN ('A','B''C')"},
      {argsOf("REDES", "", "TORVIN - REDES"),
       "30, GETDATE())\n  AND EQUIPE IN ('TORVIN - REDES')\n  AND RESPONSAVEL IN (" + redes +
           ")"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.args.Equipe + "|" + c.args.Atendente + "|" + c.args.Fila);
    EXPECT_EQ(buildChargeabilityQuery(c.args), kHead + c.tail);
  }
  // Nine names are CLOUD's alone; a lookup that ignored case would add the five of REDES.
  EXPECT_EQ(filterAtendentes(argsOf("CLOUD, redes", "", "")).size(), 9u);
}

// A row of the view as the service returns it, entity-escaped once.
std::string row(const std::string& nome, const std::string& inicio, const std::string& fim,
                const std::string& minutos) {
  // DW and HH are the same in each row, even for a Saturday, so the expected hours can only come
  // from the two times and the minutes. The name is inserted as it stands, so a caller must escape
  // it, as with "Amp &amp;amp; Co".
  return "<RESPONSAVEL>" + nome + "</RESPONSAVEL><DW>2</DW><HH>9</HH><DT_INICIO>" + inicio +
         "</DT_INICIO><DT_FIM>" + fim + "</DT_FIM><MINUTOS>" + minutos + "</MINUTOS>";
}

class ReportTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so settings and transport must stay
  // above hd, which is built from them. Each test gets a new fixture, so queued answers and
  // recorded requests add up within a test but not across tests.
  helpdesk::Settings settings = [] {
    helpdesk::Settings s;
    s.url = "https://hd.test/ws";
    s.user = "u";
    s.pass = "p";
    return s;
  }();
  FakeTransport transport;
  helpdesk::HelpDesk hd{transport, settings};

  // Answers the login and then the query with `queryBody`.
  void serve(const std::string& queryBody) {
    transport.answer(loginAnswer("TOKEN"));
    transport.answer(queryBody);
  }
  // Takes args by reference because the report writes the period it settled on back into Dias. The
  // lambda stands in for the business-hours calculation: it notes the period it was asked about
  // and returns the fixed horas.
  std::expected<std::vector<ProfissionalChargeability>, std::string> run(ChargeabilityArgs& args,
                                                                        double horas) {
    return relatorioChargeabilityWith(hd, args, [&, horas](int64_t dias) {
      seenDias = dias;
      return horas;
    });
  }
  // Starts at a value no test expects, so the first check against 30 also shows that the hours
  // function was called.
  int64_t seenDias = -1;
};

// 8,400 normal minutes (no times: all normal) and 900 extra (a Saturday).
std::vector<std::string> zilmarinoRows() {
  // Ten rows of 840 minutes make 140 hours. The two Saturday rows run from 10:00 to 17:30, inside
  // the weekday hours, so only the day makes their 2 x 450 minutes extra.
  std::vector<std::string> rows(10, row("Zilmarino Coutinho Serra", "", "", "840"));
  for (int i = 0; i < 2; ++i) {
    rows.push_back(row("Zilmarino Coutinho Serra", "2024-03-09 10:00:00.000",
                       "2024-03-09 17:30:00.000", "450"));
  }
  return rows;
}

// Runs the same rows against two bases: 155 / 168 is 92.26%, shown as 92.3, and 155 / 176 is
// 88.07%, shown as 88.1.
TEST_F(ReportTest, HoursAndChargeabilityToTheByte) {
  for (double horas : {168.0, 176.0}) {
    serve(queryAnswer(zilmarinoRows()));
    ChargeabilityArgs args = argsOf("REDES", "", "", 0);
    auto rows = run(args, horas);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    // A period of 0 becomes 30 both in the caller's record and in the call for the business hours,
    // so the heading and the base speak of the same days.
    EXPECT_EQ(args.Dias, 30);
    EXPECT_EQ(seenDias, 30);
    ASSERT_EQ(rows->size(), 1u);
    const ProfissionalChargeability& r = rows->front();
    EXPECT_EQ(r.Registros, 12);
    EXPECT_EQ(r.HorasNormais, 140.0);
    EXPECT_EQ(r.HorasExtra, 15.0);
    EXPECT_EQ(r.Total, 155.0);
    EXPECT_EQ(r.HorasUteis, horas);
    EXPECT_EQ(r.Chargeability, horas == 168.0 ? 92.3 : 88.1);
  }
  serve(queryAnswer(zilmarinoRows()));
  ChargeabilityArgs args = argsOf("REDES", "", "", -5);
  auto rows = run(args, 168);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(chargeabilityMarkdown(*rows, args),
            "# Relatório de Chargeability\n"
            "\n"
            "**Filtros:** Período: 30 dias | Equipe: REDES | Base: 168h úteis (8h/dia, seg-sex)\n"
            "\n"
            "**Totais:** 12 registros | 140.0h normais | 15.0h extra | **155.0h total**\n"
            "\n"
            "| Profissional | Registros | Horas Normais | Horas Extra | Total | Chargeability |\n"
            "|---|---|---|---|---|---|\n"
            "| Zilmarino Coutinho Serra | 12 | 140.0h | 15.0h | **155.0h** | 🟢 92.3% |\n");
  // The statement went with the login's token, the name clause of REDES.
  ASSERT_EQ(transport.requests.size(), 6u);
  // Rebuilding the statement from args works only after the run, when Dias has gone from -5 to 30.
  // The six requests are three runs of one login and one query each.
  EXPECT_EQ(transport.requests.back().body,
            helpdesk::buildQuerySOAP("TOKEN", buildChargeabilityQuery(args)));
}

// Covers each marker at its lower edge: blue from 100, green from 80, yellow from 50, red below,
// with 2994 minutes giving 49.9. Rows are served out of order, so the table's order is the
// report's own work. The row with unreadable minutes still counts as a record, hence 5.
TEST_F(ReportTest, MarkersAtTheirThresholdsAndOrdering) {
  // At 100 business hours, hours equal the percentage.
  serve(queryAnswer({
      row("Cinquenta", "", "", "3000"), row("Quase", "", "", "2994"),
      row("Oitenta", "", "", "4800"), row("Cem", "", "", "6000"),
      row("Amp &amp; Co", "", "", "abc"),  // unreadable minutes count as 0
      row("", "", "", "999"), row("   ", "", "", "999"),  // no name: skipped
  }));
  ChargeabilityArgs args = argsOf("", "", "", 7);
  auto rows = run(args, 100);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(chargeabilityMarkdown(*rows, args),
            "# Relatório de Chargeability\n"
            "\n"
            "**Filtros:** Período: 7 dias | Base: 100h úteis (8h/dia, seg-sex)\n"
            "\n"
            "**Totais:** 5 registros | 279.9h normais | 0.0h extra | **279.9h total**\n"
            "\n"
            "| Profissional | Registros | Horas Normais | Horas Extra | Total | Chargeability |\n"
            "|---|---|---|---|---|---|\n"
            "| Cem | 1 | 100.0h | 0.0h | **100.0h** | 🔵 100.0% |\n"
            "| Oitenta | 1 | 80.0h | 0.0h | **80.0h** | 🟢 80.0% |\n"
            "| Cinquenta | 1 | 50.0h | 0.0h | **50.0h** | 🟡 50.0% |\n"
            "| Quase | 1 | 49.9h | 0.0h | **49.9h** | 🔴 49.9% |\n"
            "| Amp & Co | 1 | 0.0h | 0.0h | **0.0h** | 🔴 0.0% |\n");
}

// Shows that Total is rounded from the minutes and not added up from rounded columns: 3 + 3
// minutes give 0.1 and 0.1, yet 6 minutes give 0.1, not 0.2. Names are trimmed at the ends only,
// so case and inner spaces keep people apart.
TEST_F(ReportTest, SmallAmountsRoundPerColumnAndNamesCompareExactly) {
  serve(queryAnswer({
      // 3 normal + 3 extra minutes: 0.05h each rounds up, the total too.
      row("Ana Souza", "2024-03-04 17:57:00.000", "2024-03-04 18:03:00.000", "6"),
      row("ana souza", "", "", "60"),
      row("Ana  Souza", "", "", "120"),
      row("  Ana Souza ", "", "", "0"),  // trimmed: the first name again
  }));
  // The name filter acts only through the statement. The fake answers with other names as well,
  // and the report keeps them.
  ChargeabilityArgs args = argsOf("", "Ana Souza", "");
  auto rows = run(args, 0);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Nome, "Ana  Souza");
  EXPECT_EQ((*rows)[1].Nome, "ana souza");
  const ProfissionalChargeability& ana = (*rows)[2];
  EXPECT_EQ(ana.Nome, "Ana Souza");
  EXPECT_EQ(ana.Registros, 2);
  EXPECT_EQ(ana.HorasNormais, 0.1);
  EXPECT_EQ(ana.HorasExtra, 0.1);
  EXPECT_EQ(ana.Total, 0.1);
  // No business hours: every percentage 0 and red, Base 0.
  EXPECT_EQ(chargeabilityMarkdown(*rows, args),
            "# Relatório de Chargeability\n"
            "\n"
            "**Filtros:** Período: 30 dias | Atendente: Ana Souza | Base: 0h úteis (8h/dia, "
            "seg-sex)\n"
            "\n"
            "**Totais:** 4 registros | 3.1h normais | 0.1h extra | **3.1h total**\n"
            "\n"
            "| Profissional | Registros | Horas Normais | Horas Extra | Total | Chargeability |\n"
            "|---|---|---|---|---|---|\n"
            "| Ana  Souza | 1 | 2.0h | 0.0h | **2.0h** | 🔴 0.0% |\n"
            "| ana souza | 1 | 1.0h | 0.0h | **1.0h** | 🔴 0.0% |\n"
            "| Ana Souza | 2 | 0.1h | 0.1h | **0.1h** | 🔴 0.0% |\n");
}

// Only the totals are compared, so A and C, equal at 210 / 60 = 3.5, may come in either order.
TEST_F(ReportTest, EqualTotalsFollowTheGreater) {
  serve(queryAnswer({row("A", "", "", "210"), row("B", "", "", "600"), row("C", "", "", "210"),
                     row("D", "", "", "NaN")}));
  ChargeabilityArgs args;
  auto rows = run(args, 40);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 4u);
  // The NaN row never compares greater or smaller, so only its neighbours
  // move; the rest run from the greatest Total down.
  std::vector<double> totals;
  for (const auto& r : *rows) {
    // D is left out because its place is not fixed, and a NaN would never compare equal in the
    // check below.
    if (r.Nome != "D") totals.push_back(r.Total);
  }
  EXPECT_EQ(totals, (std::vector<double>{10.0, 3.5, 3.5}));
}

// An answer cut off before its closing tag, an empty result, an HTML page and an empty body all
// count as success with no rows, not as errors.
TEST_F(ReportTest, AnswersWithoutData) {
  const std::string full = queryAnswer({row("Ana", "", "", "60")});
  const std::string noClose = full.substr(0, full.find("</result>"));
  for (const std::string& body :
       {noClose, queryAnswer({}), std::string("<html>502</html>"), std::string()}) {
    serve(body);
    ChargeabilityArgs args = argsOf("", "", "Fila X", 15);
    auto rows = run(args, 88);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_TRUE(rows->empty());
    // The base reads 0h although run() was given 88: the formatter receives only rows and args,
    // and without rows nothing carries the hours to it.
    EXPECT_EQ(chargeabilityMarkdown(*rows, args),
              "# Relatório de Chargeability\n"
              "\n"
              "**Filtros:** Período: 15 dias | Fila: Fila X | Base: 0h úteis (8h/dia, seg-sex)\n"
              "\n"
              "Nenhum dado encontrado.\n");
  }
}

// Takes the stages in turn: a failed login, a failed query, then a fault inside the answer. Each
// error names its stage, and nothing is left queued for the next step.
TEST_F(ReportTest, FailuresComeBackUnchanged) {
  // Login failure: no statement, the period left as it was.
  transport.fail("connection refused");
  ChargeabilityArgs args = argsOf("", "", "", -3);
  auto r = run(args, 8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "login request failed: connection refused");
  // Still -3, so the default period is applied only after the login has succeeded.
  EXPECT_EQ(args.Dias, -3);
  EXPECT_EQ(transport.requests.size(), 1u);

  transport.answer(loginAnswer("T"));
  transport.fail("timeout");
  r = run(args, 8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "query request failed: timeout");

  // A fault after some rows: the rows are dropped with the answer.
  serve(queryAnswer({row("Ana", "", "", "60")}) +
        "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
        "<faultstring>Arithmetic overflow</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>");
  auto viaTool = relatorioChargeabilityMarkdown(hd, args);
  ASSERT_FALSE(viaTool.has_value());
  // rfind with position 0 tests for a prefix, so the wording after "query fault" is left open.
  EXPECT_EQ(viaTool.error().rfind("query fault", 0), 0u) << viaTool.error();
}

// Monday 08:00 to 10:00 crosses the 09:00 start of business hours, so its 120 minutes split into
// one extra and one normal hour.
TEST_F(ReportTest, ToolComposesQueryAndFormat) {
  serve(queryAnswer({row("Ana", "2024-03-04 08:00:00.000", "2024-03-04 10:00:00.000", "120")}));
  ChargeabilityArgs args;
  auto md = relatorioChargeabilityMarkdown(hd, args);
  ASSERT_TRUE(md.has_value()) << md.error();
  EXPECT_EQ(args.Dias, 30);
  // The expected text stops before the percentage, because this entry point takes no business
  // hours from the test.
  EXPECT_NE(md->find("| Ana | 1 | 1.0h | 1.0h | **2.0h** | "), std::string::npos) << *md;
}

}  // namespace
}  // namespace deskrelay::chargeability
