#include "tickets/pesquisa.h"

#include <gtest/gtest.h>

#include "helpdesk/testing/fake_transport.h"
#include "tickets/pesquisa_format.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

constexpr char kBase[] =
    "SELECT TOP 200\n"
    "  NUMERO,\n"
    "  DATEDIFF(DAY, DATA_ABERTURA, GETDATE()) AS AGE_DIAS,\n"
    "  TITULO,\n"
    "  CLIENTE,\n"
    "  STATUS,\n"
    "  PRIORIDADE,\n"
    "  DATA_ABERTURA,\n"
    "  CASE\n"
    "    WHEN CLASSIFICACAO_1 LIKE '1%' OR CLASSIFICACAO_1 LIKE '2%'\n"
    "      OR CLASSIFICACAO_1 LIKE '3%' OR CLASSIFICACAO_1 LIKE '4%'\n"
    "      OR CLASSIFICACAO_1 LIKE '5%' OR CLASSIFICACAO_1 LIKE '8%'\n"
    "      OR CLASSIFICACAO_1 LIKE '9%'\n"
    "    THEN SUBSTRING(CLASSIFICACAO_1, CHARINDEX(' ', CLASSIFICACAO_1) + 1, LEN(CLASSIFICACAO_1))\n"
    "    ELSE CLASSIFICACAO_1\n"
    "  END AS CATEGORIA,\n"
    "  TIPO,\n"
    "  ATENDENTE,\n"
    "  EQUIPE\n"
    "FROM orvk_chamados\n"
    "WHERE DATA_ABERTURA >= DATEADD(DAY, -";

constexpr char kDefaultStatus[] = "\n  AND STATUS NOT IN ('Cancelado','TERMINADO')";
constexpr char kOrder[] = "\nORDER BY DATA_ABERTURA DESC";

std::string statement(int days, const std::string& clauses) {
  return kBase + std::to_string(days) + ", GETDATE())" + clauses + kOrder;
}

TEST(PesquisaStatement, NoFilters) {
  PesquisaChamadosArgs a;
  a.Dias = 7;
  EXPECT_EQ(buildPesquisaStatement(a), statement(7, kDefaultStatus));
}

TEST(PesquisaStatement, EachFilterAlone) {
  struct Case {
    std::string PesquisaChamadosArgs::*field;
    const char* value;
    std::string clauses;
  } cases[] = {
      {&PesquisaChamadosArgs::Cliente, "A, B", std::string("\n  AND CLIENTE IN ('A','B')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "A,,B", std::string("\n  AND CLIENTE IN ('A','','B')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "   ", std::string("\n  AND CLIENTE IN ('')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "O'Brien", std::string("\n  AND CLIENTE IN ('O''Brien')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Fila, "TORVIN - REDES", std::string("\n  AND EQUIPE IN ('TORVIN - REDES')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Atendente, "Zilmarino,Ana", std::string("\n  AND ATENDENTE IN ('Zilmarino','Ana')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Tipo, "5. Solicitação", std::string("\n  AND TIPO IN ('5. Solicitação')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Categoria, "Rede, Banco",
       std::string("\n  AND (CLASSIFICACAO_1 LIKE '%Rede%' OR CLASSIFICACAO_1 LIKE '%Banco%')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Categoria, "a'b,,_", 
       std::string("\n  AND (CLASSIFICACAO_1 LIKE '%a''b%' OR CLASSIFICACAO_1 LIKE '%%' OR CLASSIFICACAO_1 LIKE '%_%')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Status, "TERMINADO", "\n  AND STATUS IN ('TERMINADO')"},
      {&PesquisaChamadosArgs::Status, "Em atendimento, Suspenso ", "\n  AND STATUS IN ('Em atendimento','Suspenso')"},
      {&PesquisaChamadosArgs::Busca, " VPN, 10.1 ",
       std::string(kDefaultStatus) +
           "\n  AND (TITULO LIKE '% VPN, 10.1 %' OR DESCRICAO LIKE '% VPN, 10.1 %' OR ID IN "
           "(SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE "
           "'% VPN, 10.1 %'))"},
      {&PesquisaChamadosArgs::Busca, "d'a 50%",
       std::string(kDefaultStatus) +
           "\n  AND (TITULO LIKE '%d''a 50%%' OR DESCRICAO LIKE '%d''a 50%%' OR ID IN "
           "(SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE "
           "'%d''a 50%%'))"},
  };
  for (const Case& k : cases) {
    PesquisaChamadosArgs a;
    a.Dias = 7;
    a.*k.field = k.value;
    EXPECT_EQ(buildPesquisaStatement(a), statement(7, k.clauses)) << k.value;
  }
}

TEST(PesquisaStatement, AllFiltersInOrder) {
  PesquisaChamadosArgs a{.Cliente = "C", .Fila = "F", .Atendente = "A", .Tipo = "T",
                         .Categoria = "K", .Dias = 30, .Status = "S", .Busca = "B"};
  EXPECT_EQ(buildPesquisaStatement(a),
            statement(30,
                      "\n  AND CLIENTE IN ('C')"
                      "\n  AND EQUIPE IN ('F')"
                      "\n  AND ATENDENTE IN ('A')"
                      "\n  AND TIPO IN ('T')"
                      "\n  AND (CLASSIFICACAO_1 LIKE '%K%')"
                      "\n  AND STATUS IN ('S')"
                      "\n  AND (TITULO LIKE '%B%' OR DESCRICAO LIKE '%B%' OR ID IN (SELECT cdchamado"
                      " FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE '%B%'))"));
}

using Desk = helpdesk::testing::FakeHelpDesk;

TEST(PesquisarChamados, PeriodDefaultIsWrittenBack) {
  struct Case {
    int64_t dias, used;
  } cases[] = {{30, 30}, {0, 7}, {-3, 7}, {1, 1}};
  for (const Case& k : cases) {
    Desk d;
    d.fake.answer(loginAnswer("tok"), "c=1");
    d.fake.answer(queryAnswer({}));
    PesquisaChamadosArgs a;
    a.Dias = k.dias;
    auto r = pesquisarChamados(d.hd, a);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(a.Dias, k.used);
    ASSERT_EQ(d.fake.requests.size(), 2u);
    EXPECT_EQ(d.fake.requests[1].body,
              helpdesk::buildQuerySOAP("tok", statement(int(k.used), kDefaultStatus)));
    EXPECT_EQ(d.fake.requests[1].cookie, "c=1");
  }
}

TEST(PesquisarChamados, FailedLoginLeavesArgsUntouched) {
  Desk d;
  d.fake.fail("refused");
  PesquisaChamadosArgs a;
  a.Dias = -3;
  auto r = pesquisarChamados(d.hd, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "login request failed: refused");
  EXPECT_EQ(a.Dias, -3);
  EXPECT_EQ(d.fake.requests.size(), 1u);
}

TEST(PesquisarChamados, QueryErrorPassesThrough) {
  Desk d;
  d.fake.answer(loginAnswer("tok"));
  d.fake.fail("timeout");
  PesquisaChamadosArgs a;
  auto r = pesquisarChamados(d.hd, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "query request failed: timeout");
  EXPECT_EQ(a.Dias, 7);
}

TEST(PesquisarChamados, RowsInAnswerOrder) {
  Desk d;
  d.fake.answer(loginAnswer("tok"));
  d.fake.answer(queryAnswer({
      "<NUMERO>2</NUMERO><AGE_DIAS>0</AGE_DIAS><TITULO>T &lt;b&gt;</TITULO>"
      "<CLIENTE>VALDORA</CLIENTE><STATUS>Em atendimento</STATUS><PRIORIDADE>Alta</PRIORIDADE>"
      "<DATA_ABERTURA>2024-03-05 14:30:00.000</DATA_ABERTURA><CATEGORIA>Network</CATEGORIA>"
      "<TIPO>INCIDENTE</TIPO><ATENDENTE>Zilmarino</ATENDENTE><EQUIPE>TORVIN - REDES</EQUIPE>",
      "<numero> 1 </numero>",
  }));
  PesquisaChamadosArgs a;
  auto r = pesquisarChamados(d.hd, a);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  const ChamadoResumo& c = (*r)[0];
  EXPECT_EQ(c.Numero, "2");
  EXPECT_EQ(c.IdadeDias, "0");
  EXPECT_EQ(c.Titulo, "T <b>");
  EXPECT_EQ(c.Cliente, "VALDORA");
  EXPECT_EQ(c.Status, "Em atendimento");
  EXPECT_EQ(c.Prioridade, "Alta");
  EXPECT_EQ(c.DataAbertura, "05/03/2024 14:30");
  EXPECT_EQ(c.Categoria, "Network");
  EXPECT_EQ(c.Tipo, "INCIDENTE");
  EXPECT_EQ(c.Atendente, "Zilmarino");
  EXPECT_EQ(c.Equipe, "TORVIN - REDES");
  EXPECT_EQ((*r)[1].Numero, "1");
  EXPECT_EQ((*r)[1].DataAbertura, "");
  EXPECT_EQ((*r)[1].Titulo, "");
}

// The text written as the rows arrive is the text of the records: long
// titles, several statuses, no rows, a result that never closes.
TEST(PesquisarChamadosText, IsTheRecordsMarkdown) {
  auto row = [](const std::string& n, const std::string& status, const std::string& titulo) {
    return "<NUMERO>" + n + "</NUMERO><TITULO>" + titulo + "</TITULO><STATUS>" + status +
           "</STATUS><CLIENTE>C &amp; D</CLIENTE><DATA_ABERTURA>2024-03-04 09:05:00</DATA_ABERTURA>"
           "<AGE_DIAS>3</AGE_DIAS>";
  };
  const std::string longTitle(500, 'T');
  std::string unclosed = queryAnswer({row("1", "A", "x")});
  unclosed.resize(unclosed.find("</result>"));
  const std::string answers[] = {
      queryAnswer({row("1", "Aberto", longTitle), row("2", "Fechado", "curto"),
                   row("3", "Aberto", "\xC3\xA9" + longTitle)}),
      queryAnswer({}),
      unclosed,
      queryAnswer(std::vector<std::string>(250, row("9", "Z", longTitle))),
  };
  for (const std::string& answer : answers) {
    Desk a, b;
    for (Desk* d : {&a, &b}) {
      d->fake.answer(loginAnswer("tok"));
      d->fake.answer(answer);
    }
    PesquisaChamadosArgs argsA, argsB;
    argsA.Cliente = argsB.Cliente = "C";
    const auto records = pesquisarChamados(a.hd, argsA);
    const auto text = pesquisarChamadosText(b.hd, argsB);
    ASSERT_TRUE(records && text);
    EXPECT_EQ(*text, formatPesquisaForLLM(*records, argsA));
    EXPECT_EQ(argsB.Dias, argsA.Dias);
  }
}

TEST(PesquisarChamados, AnswerWithoutResultGivesNoRows) {
  EXPECT_TRUE(resumosFromAnswer("").empty());
  EXPECT_TRUE(resumosFromAnswer("<html>502</html>").empty());
}

}  // namespace
}  // namespace deskrelay::tickets
