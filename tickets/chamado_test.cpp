/*
 * Drives getChamadoMarkdown from login to finished text against a fake transport, and checks the
 * statement texts and filterEmpty directly. A test queues its replies before the call, in the
 * order they will be used: login, ticket, activities. Queuing them in another order would feed a
 * reply to the wrong step. The transport records the requests, which lets tests check the
 * statements sent and how far the sequence got before an error. markdownOf wraps the usual three
 * replies, and activity() builds the rows for the tests on entries and totals.
 */
#include "tickets/chamado.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Desk = helpdesk::testing::FakeHelpDesk;

// Written out in full instead of shared with the code under test, so an edit to a statement fails
// here until this copy is changed as well.
constexpr char kTicketSql[] =
    "SELECT\n"
    "  NUMERO, TITULO, DESCRICAO, CLIENTE, SOLICITANTE, STATUS, PRIORIDADE,\n"
    "  TIPO, EQUIPE, ATENDENTE, CRIADOR,\n"
    "  CLASSIFICACAO_1, CLASSIFICACAO_2, CLASSIFICACAO_3,\n"
    "  DATA_ABERTURA, ULTIMA_ATUALIZACAO, DATA_INICIO, DATA_TERMINO, DATA_LIMITE,\n"
    "  SLA, EXPIRADO, IC, LOCALIDADE, MODO_ABERTURA, SOLUCAO, SINTOMA\n"
    "FROM orvk_chamados\n"
    "WHERE NUMERO = '1081120'";

constexpr char kActivitiesSql[] =
    "SELECT\n"
    "  a.dsacompanhamento,\n"
    "  a.dtacompanhamento,\n"
    "  a.nrduracao,\n"
    "  a.dtinicioacompanhamento,\n"
    "  a.dtterminoacompanhamento,\n"
    "  u.nmusuario AS responsavel\n"
    "FROM QUALITOR.dbo.hd_acompanhamento a\n"
    "LEFT JOIN QUALITOR.dbo.ad_usuario u ON u.cdusuario = a.cdusuario\n"
    "WHERE a.cdchamado = '1081120'\n"
    "ORDER BY a.dtacompanhamento DESC";

TEST(ChamadoStatements, ExactTexts) {
  const ChamadoStatements s = buildChamadoStatements("1081120");
  EXPECT_EQ(s.ticket, kTicketSql);
  EXPECT_EQ(s.activities, kActivitiesSql);
}

// The surrounding spaces must survive and the one quote must be doubled exactly once in both
// statements; quoting a second time would give four quotes.
TEST(ChamadoStatements, NumberQuotedOnceAndOtherwiseUntouched) {
  const ChamadoStatements s = buildChamadoStatements(" 12'3 ");
  EXPECT_TRUE(s.ticket.ends_with("WHERE NUMERO = ' 12''3 '"));
  EXPECT_TRUE(s.activities.ends_with("WHERE a.cdchamado = ' 12''3 '\nORDER BY a.dtacompanhamento DESC"));
}

// Empty means zero bytes, not blank: the single space stays.
TEST(FilterEmpty, DropsOnlyZeroLengthTexts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(filterEmpty({}), V{});
  EXPECT_EQ(filterEmpty({"", "Rede", "", " ", "WAN", ""}), (V{"Rede", " ", "WAN"}));
}

// The Markdown of ticket `numero` when the help desk answers the login,
// then `ticket` and `activities`, each body in chunks of `chunk` bytes.
std::expected<std::string, std::string> markdownOf(std::string_view numero, const std::string& ticket,
                                                   const std::string& activities, size_t chunk = 7) {
  Desk d;
  // The default of 7 bytes is shorter than a tag such as <NUMERO>, so tests that don't care about
  // chunks still have tags split between two of them.
  d.fake.chunkSize = chunk;
  d.fake.answer(loginAnswer("tok"));
  d.fake.answer(ticket);
  d.fake.answer(activities);
  return getChamadoMarkdown(d.hd, numero);
}

// The activities section of a ticket's Markdown: from its heading on.
std::string activitiesOf(const std::string& markdown) {
  // The list is the last thing the formatter writes, so everything from its heading on belongs to
  // it. A text without the heading gives an empty string.
  const size_t at = markdown.find("\n## Atividades / Acompanhamentos\n");
  return at == std::string::npos ? "" : markdown.substr(at);
}

// The text written as the rows arrive, whatever the answers hold and however
// they are cut: rows with every field, none, a result that never closes, a
// ticket that is not there, a long list.
TEST(GetChamadoMarkdown, TheSameTextInAnyChunks) {
  // Tags are in upper case and in another order than the reader's field list, so the row also
  // shows that fields are matched by name, whatever the case. The &amp; must come out as a plain
  // ampersand.
  const std::string act =
      "<DSACOMPANHAMENTO>Troca &amp; teste\nlinha 2</DSACOMPANHAMENTO>"
      "<DTACOMPANHAMENTO>2024-03-04 08:00:00</DTACOMPANHAMENTO><NRDURACAO>1.5</NRDURACAO>"
      "<DTINICIOACOMPANHAMENTO>2024-03-04 09:00:00</DTINICIOACOMPANHAMENTO>"
      "<DTTERMINOACOMPANHAMENTO>2024-03-04 10:30:00</DTTERMINOACOMPANHAMENTO>"
      "<RESPONSAVEL>Ana</RESPONSAVEL>";
  // Without a start the entry's date falls back to DTACOMPANHAMENTO. The duration of -0.25 shows
  // no bracket in the entry but still takes 15 minutes off the total.
  const std::string bare = "<NRDURACAO>-0.25</NRDURACAO><DTACOMPANHAMENTO>2024-01-02 03:04:05</DTACOMPANHAMENTO>";
  const std::string ticket = queryAnswer({"<NUMERO>7</NUMERO><TITULO>VPN</TITULO><DESCRICAO>d</DESCRICAO>"});
  std::string unclosed = queryAnswer({act, act});
  // Cut just before the closing tag, with both rows already whole. Entries may have been written
  // by then, so the reader has to drop the list, the count and the minutes together; otherwise the
  // head would report effort for activities that are not shown.
  unclosed.resize(unclosed.find("</result>"));

  auto head = [](const char* effort) {
    return std::string(
               "# Chamado #7\n\n**Título:** VPN\n**Status:**  | **Prioridade:**  | **SLA:** \n"
               "**Cliente:**  | **Solicitante:** \n**Equipe:**  | **Atendente:** \n"
               "**Tipo:**  | **Classificação:** \n**Abertura:**  | **Última Atualização:** \n"
               "**Data Limite:**  | **Data Término:** \n"
               "**IC:**  | **Localidade:**  | **Modo Abertura:** \n**Esforço Total:** ") +
           effort + "\n\n## Descrição\nd\n";
  };
  // Only the number changes, since the same row is repeated. The date is the start, 09:00, and not
  // the 08:00 of DTACOMPANHAMENTO.
  auto actEntry = [](int n) {
    return "### " + std::to_string(n) +
           ". 04/03/2024 09:00 \xE2\x80\x94 Ana (09:00 - 10:30) [1.5h]\nTroca & teste\nlinha 2\n\n";
  };
  const std::string list = "\n## Atividades / Acompanhamentos\n\n";
  std::string longList = list;
  // 300 rows of 1.5 hours give the 450.0h expected in the head below.
  for (int n = 1; n <= 300; ++n) longList += actEntry(n);

  const struct {
    std::string ticket, activities;
    std::expected<std::string, std::string> want;
  } cases[] = {
      // 90 - 15 + 90 minutes: 2.75h, cut to 2.7h.
      {ticket, queryAnswer({act, bare, act}),
       head("2.7h (3 atividades)") + list + actEntry(1) +
           "### 2. 02/01/2024 03:04 \xE2\x80\x94 \n\n" + actEntry(3)},
      {ticket, queryAnswer({}), head("0.0h (0 atividades)")},
      {ticket, unclosed, head("0.0h (0 atividades)")},
      {queryAnswer({}), queryAnswer({act}), std::unexpected("chamado 7 não encontrado")},
      {ticket, queryAnswer(std::vector<std::string>(300, act)),
       head("450.0h (300 atividades)") + longList},
  };
  for (const auto& c : cases) {
    // One byte at a time puts a cut at every possible place, in tags, entities and multi-byte
    // characters alike; 1 << 20 is larger than the longest body here, which then arrives in one
    // piece.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      // Comparing the std::expected objects covers text and error alike, so the ticket that is not
      // found goes through the same loop.
      EXPECT_EQ(markdownOf("7", c.ticket, c.activities, chunk), c.want) << "chunk " << chunk;
    }
  }
}

// The token from the login answer must appear in both query bodies, and the login's cookie must go
// back with both.
TEST(GetChamadoMarkdown, LoginThenBothQueriesOnOneSession) {
  Desk d;
  d.fake.answer(loginAnswer("tok-1"), "PHPSESSID=abc; path=/");
  d.fake.answer(queryAnswer({"<NUMERO>1081120</NUMERO>"}));
  d.fake.answer(queryAnswer({}));
  auto md = getChamadoMarkdown(d.hd, "1081120");
  ASSERT_TRUE(md.has_value()) << md.error();
  // A fatal check, because the lines below index the first three requests.
  ASSERT_EQ(d.fake.requests.size(), 3u);
  EXPECT_EQ(d.fake.requests[0].body, helpdesk::buildLoginSOAP(d.settings));
  EXPECT_EQ(d.fake.requests[1].body, helpdesk::buildQuerySOAP("tok-1", kTicketSql));
  EXPECT_EQ(d.fake.requests[2].body, helpdesk::buildQuerySOAP("tok-1", kActivitiesSql));
  for (const auto& r : d.fake.requests) EXPECT_EQ(r.url, d.settings.url);
  EXPECT_EQ(d.fake.requests[1].cookie, "PHPSESSID=abc; path=/");
  EXPECT_EQ(d.fake.requests[2].cookie, "PHPSESSID=abc; path=/");
  EXPECT_THAT(*md, StartsWith("# Chamado #1081120\n"));
  // The ticket row holds only a number and there are no activities, so neither a section nor a
  // list follows the effort line.
  EXPECT_THAT(*md, EndsWith("**Esforço Total:** 0.0h (0 atividades)\n"));
}

// The error keeps the number as the caller typed it, 12'3, while the statements carry 12''3. The
// activity row in the third answer is read but must not turn a missing ticket into a result.
TEST(GetChamadoMarkdown, NotFoundNamesTheNumberAsSentAfterBothQueries) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({}));
  d.fake.answer(queryAnswer({"<dsacompanhamento>x</dsacompanhamento>"}));
  auto md = getChamadoMarkdown(d.hd, "12'3");
  ASSERT_FALSE(md.has_value());
  EXPECT_EQ(md.error(), "chamado 12'3 não encontrado");
  ASSERT_EQ(d.fake.requests.size(), 3u);
  // The search runs over the request body as sent, so it also requires the quotes to stand there
  // as plain characters and not as entities.
  EXPECT_NE(d.fake.requests[1].body.find("WHERE NUMERO = '12''3'"), std::string::npos);
  EXPECT_NE(d.fake.requests[2].body.find("WHERE a.cdchamado = '12''3'"), std::string::npos);
}

// A page that is no query answer at all ends in the same error as an answer with zero rows:
// neither leaves the reader a first row in a closed result.
TEST(GetChamadoMarkdown, AnswerWithoutResultElementIsNotFound) {
  auto md = markdownOf("7", "<html>maintenance</html>", queryAnswer({}));
  ASSERT_FALSE(md.has_value());
  EXPECT_EQ(md.error(), "chamado 7 não encontrado");
}

// The request counts show where the sequence stops: one after a failed login, two after a failed
// ticket query, so the activities statement is not sent once the ticket's has failed.
TEST(GetChamadoMarkdown, ServiceErrorsPassThroughUnchanged) {
  {
    Desk d;
    d.fake.fail("connection refused");
    auto md = getChamadoMarkdown(d.hd, "1");
    EXPECT_EQ(md.error(), "login request failed: connection refused");
    EXPECT_EQ(d.fake.requests.size(), 1u);
  }
  {
    Desk d;
    // The login request itself succeeds here but its answer holds no token, which gives a
    // different message from a failed connection.
    d.fake.answer("<nothing/>");
    EXPECT_EQ(getChamadoMarkdown(d.hd, "1").error(), "token not found in login response");
    EXPECT_EQ(d.fake.requests.size(), 1u);
  }
  {
    Desk d;
    d.fake.answer(loginAnswer("t"));
    d.fake.fail("timeout");
    EXPECT_EQ(getChamadoMarkdown(d.hd, "1").error(), "query request failed: timeout");
    EXPECT_EQ(d.fake.requests.size(), 2u);
  }
  {
    // The ticket exists, but the activities could not be read: still an error.
    Desk d;
    d.fake.answer(loginAnswer("t"));
    d.fake.answer(queryAnswer({"<NUMERO>1</NUMERO>"}));
    d.fake.fail("reset");
    // The ticket's row has been read by now, yet the query error is returned before any Markdown
    // is built, so the caller gets no half-filled ticket.
    EXPECT_EQ(getChamadoMarkdown(d.hd, "1").error(), "query request failed: reset");
  }
}

// One activity row in lower-case tags. The author comes first among the parameters but last in the
// row. Values go in as given, so a text with markup characters has to be passed already escaped.
std::string activity(std::string_view resp, std::string_view desc, std::string_view dt,
                     std::string_view dur, std::string_view ini, std::string_view fim) {
  std::string r;
  r.append("<dsacompanhamento>").append(desc).append("</dsacompanhamento>");
  r.append("<dtacompanhamento>").append(dt).append("</dtacompanhamento>");
  r.append("<nrduracao>").append(dur).append("</nrduracao>");
  r.append("<dtinicioacompanhamento>").append(ini).append("</dtinicioacompanhamento>");
  r.append("<dtterminoacompanhamento>").append(fim).append("</dtterminoacompanhamento>");
  r.append("<responsavel>").append(resp).append("</responsavel>");
  return r;
}

// Every field of the head and the sections from the first row; the fields
// the Markdown has no place for (the creator, the start, the expiry) and
// later rows show nowhere.
TEST(ChamadoMarkdown, TicketFieldsFromFirstRowOnly) {
  // Several values change on the way: the title loses its outer spaces, times lose seconds and
  // fractions, the limit without a time stays a plain date, and the empty second classification
  // leaves no gap between "Rede" and "WAN".
  const std::string row =
      "<NUMERO>1081120</NUMERO><TITULO> VPN caiu </TITULO><DESCRICAO>linha 1\nlinha 2</DESCRICAO>"
      "<CLIENTE>VALDORA</CLIENTE><SOLICITANTE>Ana</SOLICITANTE><STATUS>Em atendimento</STATUS>"
      "<PRIORIDADE>Alta</PRIORIDADE><TIPO>INCIDENTE</TIPO><EQUIPE>TORVIN - REDES</EQUIPE>"
      "<ATENDENTE>Zilmarino</ATENDENTE><CRIADOR>Bot</CRIADOR>"
      "<CLASSIFICACAO_1>Rede</CLASSIFICACAO_1><CLASSIFICACAO_2></CLASSIFICACAO_2>"
      "<CLASSIFICACAO_3>WAN</CLASSIFICACAO_3>"
      "<DATA_ABERTURA>2024-03-05 14:30:00.000</DATA_ABERTURA>"
      "<ULTIMA_ATUALIZACAO>2024-03-06 09:05:10</ULTIMA_ATUALIZACAO>"
      "<DATA_INICIO>2024-03-05 15:00:00</DATA_INICIO><DATA_TERMINO></DATA_TERMINO>"
      "<DATA_LIMITE>2024-03-07</DATA_LIMITE><SLA>8h</SLA><EXPIRADO>N</EXPIRADO>"
      "<IC>fw-01</IC><LOCALIDADE>POA</LOCALIDADE><MODO_ABERTURA>Portal</MODO_ABERTURA>"
      "<SOLUCAO>a &amp; b</SOLUCAO><SINTOMA>lento</SINTOMA>";
  // The second row has its own number and client; were it to replace or be merged into the first,
  // 999 or OUTRO would show in the head.
  auto md = markdownOf("1081120", queryAnswer({row, "<NUMERO>999</NUMERO><CLIENTE>OUTRO</CLIENTE>"}),
                       queryAnswer({}));
  ASSERT_TRUE(md.has_value()) << md.error();
  // The whole text is compared, not parts of it, which is what proves that the creator, the start
  // date and the expiry flag appear nowhere.
  EXPECT_EQ(*md,
            "# Chamado #1081120\n"
            "\n"
            "**Título:** VPN caiu\n"
            "**Status:** Em atendimento | **Prioridade:** Alta | **SLA:** 8h\n"
            "**Cliente:** VALDORA | **Solicitante:** Ana\n"
            "**Equipe:** TORVIN - REDES | **Atendente:** Zilmarino\n"
            "**Tipo:** INCIDENTE | **Classificação:** Rede > WAN\n"
            "**Abertura:** 05/03/2024 14:30 | **Última Atualização:** 06/03/2024 09:05\n"
            "**Data Limite:** 07/03/2024 | **Data Término:** \n"
            "**IC:** fw-01 | **Localidade:** POA | **Modo Abertura:** Portal\n"
            "**Esforço Total:** 0.0h (0 atividades)\n"
            "\n"
            "## Descrição\n"
            "linha 1\nlinha 2\n"
            "\n"
            "## Sintoma\n"
            "lento\n"
            "\n"
            "## Solução\n"
            "a & b\n");
}

// Empty levels are dropped before joining, so a missing first, middle or last level leaves no
// stray " > ".
TEST(ChamadoMarkdown, ClassificationJoin) {
  struct Case {
    const char *c1, *c2, *c3, *want;
  } cases[] = {
      {"", "", "", ""},
      {"Rede", "", "WAN", "Rede > WAN"},
      {"", "Banco", "", "Banco"},
      {"A", "B", "C", "A > B > C"},
  };
  for (const Case& k : cases) {
    const std::string row = std::string("<NUMERO>1</NUMERO><CLASSIFICACAO_1>") + k.c1 +
                            "</CLASSIFICACAO_1><CLASSIFICACAO_2>" + k.c2 +
                            "</CLASSIFICACAO_2><CLASSIFICACAO_3>" + k.c3 + "</CLASSIFICACAO_3>";
    auto md = markdownOf("1", queryAnswer({row}), queryAnswer({}));
    ASSERT_TRUE(md.has_value());
    // The line feeds at both ends pin the whole line, so an extra separator before or after the
    // joined levels would not match.
    EXPECT_THAT(*md, HasSubstr(std::string("\n**Tipo:**  | **Classificação:** ") + k.want + "\n"))
        << k.c1 << "|" << k.c2 << "|" << k.c3;
  }
}

// Each activity's date, hours, duration, author and text as its entry shows
// them, in answer order; the end hour only beside a start hour.
TEST(ChamadoMarkdown, Activities) {
  // The first row's start, 14:30, wins over its log time of 17:00 as the entry's date. The third
  // row's duration "abc" reads as 0 and so shows no bracket, and its end is a bare date, too short
  // to hold hours, which gives "-".
  const std::vector<std::string> rows = {
      activity("Zé", "Reiniciei o túnel", "2024-03-05 17:00:00", "1.5",
               "2024-03-05 14:30:00.000", "2024-03-05 16:00:00"),
      activity("Ana", "", "2024-03-04 10:00:00", "0", "", "2024-03-04 11:00:00"),
      activity("Bia", "x", "2024-03-03 08:00:00", "abc", "2024-03-03 08:00:00", "2024-03-03"),
      activity("", "y", "2024-03-02", "-2", "", ""),
      activity("Caio", "z", "", "0,75", "", ""),  // a decimal comma ends the number: 0
  };
  auto md = markdownOf("1", queryAnswer({"<NUMERO>1</NUMERO>"}), queryAnswer(rows));
  ASSERT_TRUE(md.has_value());
  // 1.5 - 2 (the negative duration lowers the total): -0.5h.
  EXPECT_THAT(*md, HasSubstr("\n**Esforço Total:** -0.5h (5 atividades)\n"));
  EXPECT_EQ(activitiesOf(*md),
            "\n## Atividades / Acompanhamentos\n"
            "\n"
            "### 1. 05/03/2024 14:30 \xE2\x80\x94 Zé (14:30 - 16:00) [1.5h]\n"
            "Reiniciei o túnel\n"
            "\n"
            "### 2. 04/03/2024 10:00 \xE2\x80\x94 Ana\n"
            "\n"
            "### 3. 03/03/2024 08:00 \xE2\x80\x94 Bia (08:00 - -)\n"
            "x\n"
            "\n"
            "### 4. 02/03/2024 \xE2\x80\x94 \n"
            "y\n"
            "\n"
            "### 5.  \xE2\x80\x94 Caio\n"
            "z\n"
            "\n");
}

// The reader sums minutes, scales them to tenths of an hour and drops the rest: 0.5 + 0.25 is 45
// minutes, 7.5 tenths, cut to 7 and shown as 0.7h. For -0.75 the same step gives -7 tenths, so
// -0.7h and not -0.8h. In the last case -0.05 hours is half a tenth below zero.
TEST(ChamadoMarkdown, TotalIsCutNotRounded) {
  struct Case {
    std::vector<const char*> durations;
    const char* want;
  } cases[] = {
      {{"0.5", "0.25"}, "0.7h (2 atividades)"},  // 45 minutes; rounding would say 0.8
      {{"0.99"}, "0.9h (1 atividades)"},
      {{"1.05", "0.04"}, "1.0h (2 atividades)"},
      {{"-0.25", "-0.5"}, "-0.7h (2 atividades)"},  // toward zero
      {{"2"}, "2.0h (1 atividades)"},
      {{}, "0.0h (0 atividades)"},
      // A total just below zero is cut to zero, not to a negative zero that
      // would print as "-0.0h".
      {{"0.5", "-0.55"}, "0.0h (2 atividades)"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> rows;
    // Author and duration are the only fields filled, so the total depends on the durations alone.
    for (const char* d : k.durations) rows.push_back(activity("u", "", "", d, "", ""));
    auto md = markdownOf("1", queryAnswer({"<NUMERO>1</NUMERO>"}), queryAnswer(rows));
    ASSERT_TRUE(md.has_value());
    EXPECT_THAT(*md, HasSubstr(std::string("\n**Esforço Total:** ") + k.want + "\n"))
        << k.durations.size();
  }
}

// Entry and total reach one decimal by different ways: the entry's hours are rounded by "%.1f",
// the total is cut first. For 0.04 both give 0.0, but a duration of 0.99 would show as [1.0h] in
// its entry and 0.9h in the head. The bracket depends on the value being above zero, not on the
// digits printed.
TEST(ChamadoMarkdown, SmallDurationShowsAsZeroPointZero) {
  auto md = markdownOf("1", queryAnswer({"<NUMERO>1</NUMERO>"}),
                       queryAnswer({activity("u", "", "", "0.04", "", "")}));
  ASSERT_TRUE(md.has_value());
  // Above zero, so it is shown.
  EXPECT_THAT(activitiesOf(*md), HasSubstr("\n### 1.  \xE2\x80\x94 u [0.0h]\n"));
  EXPECT_THAT(*md, HasSubstr("\n**Esforço Total:** 0.0h (1 atividades)\n"));
}

}  // namespace
}  // namespace deskrelay::tickets
