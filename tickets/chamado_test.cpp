#include "tickets/chamado.h"

#include <cmath>

#include <gtest/gtest.h>

#include "helpdesk/testing/fake_transport.h"
#include "tickets/chamado_format.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

using Desk = helpdesk::testing::FakeHelpDesk;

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

TEST(ChamadoStatements, NumberQuotedOnceAndOtherwiseUntouched) {
  const ChamadoStatements s = buildChamadoStatements(" 12'3 ");
  EXPECT_TRUE(s.ticket.ends_with("WHERE NUMERO = ' 12''3 '"));
  EXPECT_TRUE(s.activities.ends_with("WHERE a.cdchamado = ' 12''3 '\nORDER BY a.dtacompanhamento DESC"));
}

TEST(FilterEmpty, DropsOnlyZeroLengthTexts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(filterEmpty({}), V{});
  EXPECT_EQ(filterEmpty({"", "Rede", "", " ", "WAN", ""}), (V{"Rede", " ", "WAN"}));
}

// The text written as the rows arrive is the text of the record, whatever
// the answers hold: rows with every field, none, a result that never
// closes, a ticket that is not there.
TEST(GetChamadoText, IsTheRecordsMarkdown) {
  const std::string act =
      "<DSACOMPANHAMENTO>Troca &amp; teste\nlinha 2</DSACOMPANHAMENTO>"
      "<DTACOMPANHAMENTO>2024-03-04 08:00:00</DTACOMPANHAMENTO><NRDURACAO>1.5</NRDURACAO>"
      "<DTINICIOACOMPANHAMENTO>2024-03-04 09:00:00</DTINICIOACOMPANHAMENTO>"
      "<DTTERMINOACOMPANHAMENTO>2024-03-04 10:30:00</DTTERMINOACOMPANHAMENTO>"
      "<RESPONSAVEL>Ana</RESPONSAVEL>";
  const std::string bare = "<NRDURACAO>-0.25</NRDURACAO><DTACOMPANHAMENTO>2024-01-02 03:04:05</DTACOMPANHAMENTO>";
  const std::string ticket = queryAnswer({"<NUMERO>7</NUMERO><TITULO>VPN</TITULO><DESCRICAO>d</DESCRICAO>"});
  std::string unclosed = queryAnswer({act, act});
  unclosed.resize(unclosed.find("</result>"));
  const struct {
    std::string ticket, activities;
  } cases[] = {
      {ticket, queryAnswer({act, bare, act})},
      {ticket, queryAnswer({})},
      {ticket, unclosed},
      {queryAnswer({}), queryAnswer({act})},
      {ticket, queryAnswer(std::vector<std::string>(300, act))},
  };
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{7}, size_t{1} << 20}) {
      Desk a, b;
      for (Desk* d : {&a, &b}) {
        d->fake.chunkSize = chunk;
        d->fake.answer(loginAnswer("tok"));
        d->fake.answer(c.ticket);
        d->fake.answer(c.activities);
      }
      const auto record = getChamado(a.hd, "7");
      const auto text = getChamadoText(b.hd, "7");
      ASSERT_EQ(record.has_value(), text.has_value());
      if (record) {
        EXPECT_EQ(*text, formatChamadoForLLM(*record));
      } else {
        EXPECT_EQ(text.error(), record.error());
      }
    }
  }
}

TEST(GetChamado, LoginThenBothQueriesOnOneSession) {
  Desk d;
  d.fake.answer(loginAnswer("tok-1"), "PHPSESSID=abc; path=/");
  d.fake.answer(queryAnswer({"<NUMERO>1081120</NUMERO>"}));
  d.fake.answer(queryAnswer({}));
  auto c = getChamado(d.hd, "1081120");
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ(d.fake.requests.size(), 3u);
  EXPECT_EQ(d.fake.requests[0].body, helpdesk::buildLoginSOAP(d.settings));
  EXPECT_EQ(d.fake.requests[1].body, helpdesk::buildQuerySOAP("tok-1", kTicketSql));
  EXPECT_EQ(d.fake.requests[2].body, helpdesk::buildQuerySOAP("tok-1", kActivitiesSql));
  for (const auto& r : d.fake.requests) EXPECT_EQ(r.url, d.settings.url);
  EXPECT_EQ(d.fake.requests[1].cookie, "PHPSESSID=abc; path=/");
  EXPECT_EQ(d.fake.requests[2].cookie, "PHPSESSID=abc; path=/");
  EXPECT_EQ(c->Numero, "1081120");
  EXPECT_EQ(c->TotalAtividades, 0);
  EXPECT_EQ(c->TotalHoras, 0.0);
}

TEST(GetChamado, NotFoundNamesTheNumberAsSentAfterBothQueries) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({}));
  d.fake.answer(queryAnswer({"<dsacompanhamento>x</dsacompanhamento>"}));
  auto c = getChamado(d.hd, "12'3");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "chamado 12'3 não encontrado");
  ASSERT_EQ(d.fake.requests.size(), 3u);
  EXPECT_NE(d.fake.requests[1].body.find("WHERE NUMERO = '12''3'"), std::string::npos);
  EXPECT_NE(d.fake.requests[2].body.find("WHERE a.cdchamado = '12''3'"), std::string::npos);
}

TEST(GetChamado, AnswerWithoutResultElementIsNotFound) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer("<html>maintenance</html>");
  d.fake.answer(queryAnswer({}));
  auto c = getChamado(d.hd, "7");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "chamado 7 não encontrado");
}

TEST(GetChamado, ServiceErrorsPassThroughUnchanged) {
  {
    Desk d;
    d.fake.fail("connection refused");
    auto c = getChamado(d.hd, "1");
    EXPECT_EQ(c.error(), "login request failed: connection refused");
    EXPECT_EQ(d.fake.requests.size(), 1u);
  }
  {
    Desk d;
    d.fake.answer("<nothing/>");
    EXPECT_EQ(getChamado(d.hd, "1").error(), "token not found in login response");
    EXPECT_EQ(d.fake.requests.size(), 1u);
  }
  {
    Desk d;
    d.fake.answer(loginAnswer("t"));
    d.fake.fail("timeout");
    EXPECT_EQ(getChamado(d.hd, "1").error(), "query request failed: timeout");
    EXPECT_EQ(d.fake.requests.size(), 2u);
  }
  {
    // The ticket exists, but the activities could not be read: still an error.
    Desk d;
    d.fake.answer(loginAnswer("t"));
    d.fake.answer(queryAnswer({"<NUMERO>1</NUMERO>"}));
    d.fake.fail("reset");
    EXPECT_EQ(getChamado(d.hd, "1").error(), "query request failed: reset");
  }
}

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

TEST(ChamadoFromAnswers, TicketFieldsFromFirstRowOnly) {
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
  auto c = chamadoFromAnswers("1081120", queryAnswer({row, "<NUMERO>999</NUMERO>"}),
                              queryAnswer({}));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->Numero, "1081120");
  EXPECT_EQ(c->Titulo, "VPN caiu");
  EXPECT_EQ(c->Descricao, "linha 1\nlinha 2");
  EXPECT_EQ(c->Cliente, "VALDORA");
  EXPECT_EQ(c->Solicitante, "Ana");
  EXPECT_EQ(c->Status, "Em atendimento");
  EXPECT_EQ(c->Prioridade, "Alta");
  EXPECT_EQ(c->Tipo, "INCIDENTE");
  EXPECT_EQ(c->Equipe, "TORVIN - REDES");
  EXPECT_EQ(c->Atendente, "Zilmarino");
  EXPECT_EQ(c->Criador, "Bot");
  EXPECT_EQ(c->Classificacao, "Rede > WAN");
  EXPECT_EQ(c->DataAbertura, "05/03/2024 14:30");
  EXPECT_EQ(c->UltimaAtualizacao, "06/03/2024 09:05");
  EXPECT_EQ(c->DataTermino, "");
  EXPECT_EQ(c->DataLimite, "07/03/2024");
  EXPECT_EQ(c->SLA, "8h");
  EXPECT_EQ(c->IC, "fw-01");
  EXPECT_EQ(c->Localidade, "POA");
  EXPECT_EQ(c->ModoAbertura, "Portal");
  EXPECT_EQ(c->Solucao, "a & b");
  EXPECT_EQ(c->Sintoma, "lento");
}

TEST(ChamadoFromAnswers, ClassificationJoin) {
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
    auto c = chamadoFromAnswers("1", queryAnswer({row}), "");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->Classificacao, k.want) << k.c1 << "|" << k.c2 << "|" << k.c3;
  }
}

TEST(ChamadoFromAnswers, Activities) {
  const std::vector<std::string> rows = {
      activity("Zé", "Reiniciei o túnel", "2024-03-05 17:00:00", "1.5",
               "2024-03-05 14:30:00.000", "2024-03-05 16:00:00"),
      activity("Ana", "", "2024-03-04 10:00:00", "0", "", "2024-03-04 11:00:00"),
      activity("Bia", "x", "2024-03-03 08:00:00", "abc", "2024-03-03 08:00:00", "2024-03-03"),
      activity("", "y", "2024-03-02", "-2", "", ""),
      activity("Caio", "z", "", "0,75", "", ""),
  };
  auto c = chamadoFromAnswers("1", queryAnswer({"<NUMERO>1</NUMERO>"}), queryAnswer(rows));
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->Atividades.size(), 5u);
  EXPECT_EQ(c->TotalAtividades, 5);
  struct Want {
    const char *resp, *desc, *data, *ini, *fim, *tempo;
  } want[] = {
      {"Zé", "Reiniciei o túnel", "05/03/2024 14:30", "14:30", "16:00", "1.5h"},
      {"Ana", "", "04/03/2024 10:00", "-", "11:00", "-"},
      {"Bia", "x", "03/03/2024 08:00", "08:00", "-", "-"},
      {"", "y", "02/03/2024", "-", "-", "-"},
      {"Caio", "z", "", "-", "-", "-"},  // a decimal comma ends the number: 0
  };
  for (size_t i = 0; i < 5; ++i) {
    const Atividade& a = c->Atividades[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(a.Responsavel, want[i].resp);
    EXPECT_EQ(a.Descricao, want[i].desc);
    EXPECT_EQ(a.Data, want[i].data);
    EXPECT_EQ(a.HoraInicio, want[i].ini);
    EXPECT_EQ(a.HoraFim, want[i].fim);
    EXPECT_EQ(a.Tempo, want[i].tempo);
  }
  // 1.5 - 2 (the negative duration lowers the total): -0.5h.
  EXPECT_EQ(c->TotalHoras, -0.5);
}

TEST(ChamadoFromAnswers, TotalIsCutNotRounded) {
  struct Case {
    std::vector<const char*> durations;
    double want;
  } cases[] = {
      {{"0.5", "0.25"}, 0.7},  // 45 minutes; rounding would say 0.8
      {{"0.99"}, 0.9},
      {{"1.05", "0.04"}, 1.0},
      {{"-0.25", "-0.5"}, -0.7},  // toward zero
      {{"2"}, 2.0},
      {{}, 0.0},
  };
  for (const Case& k : cases) {
    std::vector<std::string> rows;
    for (const char* d : k.durations) rows.push_back(activity("u", "", "", d, "", ""));
    auto c = chamadoFromAnswers("1", queryAnswer({"<NUMERO>1</NUMERO>"}), queryAnswer(rows));
    ASSERT_TRUE(c.has_value());
    EXPECT_DOUBLE_EQ(c->TotalHoras, k.want) << k.durations.size();
  }
  // A total just below zero is cut to zero, not to a negative zero that
  // would print as "-0.0h".
  auto c = chamadoFromAnswers("1", queryAnswer({"<NUMERO>1</NUMERO>"}),
                              queryAnswer({activity("u", "", "", "0.5", "", ""),
                                           activity("u", "", "", "-0.55", "", "")}));
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(std::signbit(c->TotalHoras));
  EXPECT_NE(formatChamadoForLLM(*c).find("**Esforço Total:** 0.0h (2 atividades)\n"), std::string::npos);
}

TEST(ChamadoFromAnswers, SmallDurationShowsAsZeroPointZero) {
  auto c = chamadoFromAnswers("1", queryAnswer({"<NUMERO>1</NUMERO>"}),
                              queryAnswer({activity("u", "", "", "0.04", "", "")}));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Atividades[0].Tempo, "0.0h");  // above zero, so it is shown
  EXPECT_EQ(c->TotalHoras, 0.0);
}

}  // namespace
}  // namespace deskrelay::tickets
