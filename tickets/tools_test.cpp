/*
 * Checks the two ticket tools at three depths: the argument tables through bindArgs, whole runs
 * through a counting connector, and the Markdown handlers directly on a fake help desk. The fake
 * transport hands out its queued answers in order, so a test must queue the login answer first and
 * then one answer for each query, in the order the handler asks. Handlers return bare error texts
 * and the tool's run puts the prefix in front, which is why errors are tested at both depths.
 */
#include "tickets/tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpdesk/connector.h"
#include "helpdesk/testing/fake_transport.h"
#include "tickets/chamado.h"
#include "tickets/pesquisa.h"
#include "tools/testing/stand_ins.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

using Desk = helpdesk::testing::FakeHelpDesk;
using TestConnector = tools::testing::CountingConnector;

// Each of these texts leaves Numero empty, for one of four reasons: the value is an empty string,
// it has another JSON type, the root is not an object (the quoted object is a JSON string), or the
// member name differs, as "num" does. The expected error is the Required text alone, without the
// "Erro ao buscar chamado: " prefix.
TEST(GetChamadoTool, MissingNumberNeverReachesTheHelpDesk) {
  for (const char* arguments : {
           R"({"numero":""})",
           R"({"numero":1081120})",
           R"({"numero":null})",
           R"({"numero":true})",
           R"({"numero":["1"]})",
           R"({"numero":{"v":"1"}})",
           "null",
           R"("{\"numero\":\"1\"}")",
           R"(["1"])",
           R"({"num":"1"})",
       }) {
    // A new connector for each case starts the count at 0, so the check on asked below speaks for
    // this case alone and shows that the error came before any request for the help desk.
    TestConnector c;
    EXPECT_EQ(getChamadoTool().run(std::string(arguments), c).error(),
              "Erro: número do chamado é obrigatório")
        << arguments;
    EXPECT_EQ(c.asked, 0) << arguments;
  }
  // Absent arguments are a different input from the text "null", and a list of C strings cannot
  // hold them, so they get their own check.
  TestConnector c;
  EXPECT_EQ(getChamadoTool().run(std::nullopt, c).error(), "Erro: número do chamado é obrigatório");
  EXPECT_EQ(c.asked, 0);
}

TEST(GetChamadoTool, NumberDecodesLeniently) {
  struct Case {
    const char* arguments;
    std::string numero;
  };
  const std::vector<Case> cases = {
      {R"({"numero":"1081120"})", "1081120"},
      {R"({"numero":" "})", " "},
      {R"({"Numero":" 12 "})", " 12 "},
      {R"({"NUMERO":"1","numero":"2"})", "2"},
      {R"({"numero":"1","numero":5})", "1"},
      {R"({"numero":"1'; DROP"})", "1'; DROP"},
      {R"({"numero":"\u00e9\ud800"})", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Binding is called directly instead of through run, so the decoded value itself can be
    // compared and no help desk answers have to be queued.
    EXPECT_EQ(tools::bindArgs(getChamadoTable().arguments, std::string(c.arguments)).Numero, c.numero)
        << c.arguments;
  }
}

// For "dias" only an integer literal within int64 range binds: 7.5, 30.0, 1e2 and the quoted "30"
// all leave 0, 9223372036854775807 binds, and one more leaves 0. Negative values bind as they are,
// since the range is the handler's concern. A field that does not bind does not disturb the
// others, as "VALDORA" beside the quoted "30" shows.
TEST(PesquisarChamadosTool, ArgumentsDecodeLeniently) {
  struct Case {
    std::optional<std::string> arguments;
    PesquisaChamadosArgs want;
  };
  // Fills the record by position, in the order its fields are declared. Seven of the eight are
  // strings, so reordering them in the struct would still compile here but put the values in the
  // wrong fields.
  auto rec = [](std::string cliente, std::string fila, std::string atendente, std::string tipo,
                std::string categoria, int64_t dias, std::string status, std::string busca) {
    return PesquisaChamadosArgs{cliente, fila, atendente, tipo, categoria, dias, status, busca};
  };
  // The name spelled with the bytes C5 BF ends in U+017F, the long s, which folds to "s"; it still
  // matches "dias", so case folding reaches beyond ASCII.
  const std::vector<Case> cases = {
      {std::nullopt, rec("", "", "", "", "", 0, "", "")},
      {"null", rec("", "", "", "", "", 0, "", "")},
      {R"("{\"dias\":30}")", rec("", "", "", "", "", 0, "", "")},
      {"[30]", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":30})", rec("", "", "", "", "", 30, "", "")},
      {R"({"dias":-5})", rec("", "", "", "", "", -5, "", "")},
      {R"({"dias":"30","cliente":"VALDORA"})", rec("VALDORA", "", "", "", "", 0, "", "")},
      {R"({"dias":7.5})", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":1e2})", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":30.0})", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":9223372036854775808})", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":9223372036854775807})", rec("", "", "", "", "", INT64_MAX, "", "")},
      {R"({"dias":true})", rec("", "", "", "", "", 0, "", "")},
      {R"({"dias":null})", rec("", "", "", "", "", 0, "", "")},
      {R"({"DIAS":90})", rec("", "", "", "", "", 90, "", "")},
      {"{\"dia\xC5\xBF\":15}", rec("", "", "", "", "", 15, "", "")},
      {R"({"cliente":" A , B ","fila":"TORVIN - REDES","atendente":"Zé","tipo":"INCIDENTE",)"
       R"("categoria":"Rede WAN/LAN","dias":3,"status":"Suspenso","busca":"10.101.14.25"})",
       rec(" A , B ", "TORVIN - REDES", "Zé", "INCIDENTE", "Rede WAN/LAN", 3, "Suspenso",
           "10.101.14.25")},
      {R"({"cliente":1,"fila":false,"atendente":[],"tipo":{},"categoria":null,"status":"S"})",
       rec("", "", "", "", "", 0, "S", "")},
      {R"({"numero":"1","equipe":"REDES","busca":"vpn"})", rec("", "", "", "", "", 0, "", "vpn")},
  };
  for (const auto& c : cases) {
    const std::string shown = c.arguments.value_or("(absent)");
    const PesquisaChamadosArgs g = tools::bindArgs(pesquisarChamadosTable().arguments, c.arguments);
    const PesquisaChamadosArgs& w = c.want;
    // The record has no operator==, so each field is compared on its own; a field added to
    // PesquisaChamadosArgs goes untested until it gets a line here.
    EXPECT_EQ(g.Cliente, w.Cliente) << shown;
    EXPECT_EQ(g.Fila, w.Fila) << shown;
    EXPECT_EQ(g.Atendente, w.Atendente) << shown;
    EXPECT_EQ(g.Tipo, w.Tipo) << shown;
    EXPECT_EQ(g.Categoria, w.Categoria) << shown;
    EXPECT_EQ(g.Dias, w.Dias) << shown;
    EXPECT_EQ(g.Status, w.Status) << shown;
    EXPECT_EQ(g.Busca, w.Busca) << shown;
  }
}

// Covers two sources of failure: the connector's own error, and a login answer that holds no
// token. Both come out behind the prefix of the tool that was called. The count of 2 shows that
// the search reached the connector even with no arguments.
TEST(TicketTools, ErrorsCarryTheToolsPrefix) {
  TestConnector c;
  c.error = "login request failed: boom";
  EXPECT_EQ(getChamadoTool().run(std::string(R"({"numero":"1"})"), c).error(),
            "Erro ao buscar chamado: login request failed: boom");
  EXPECT_EQ(pesquisarChamadosTool().run(std::nullopt, c).error(),
            "Erro ao pesquisar chamados: login request failed: boom");
  EXPECT_EQ(c.asked, 2);
  TestConnector refused;
  refused.desk.fake.answer("<no-token/>");
  EXPECT_EQ(pesquisarChamadosTool().run(std::string(R"({"dias":3})"), refused).error(),
            "Erro ao pesquisar chamados: token not found in login response");
}

TEST(TicketTools, CallsRunThroughTheConnectorsHelpDesk) {
  TestConnector c;
  c.desk.fake.answer(loginAnswer("t"));
  c.desk.fake.answer(queryAnswer({"<NUMERO>7</NUMERO><TITULO>Link caiu</TITULO>"}));
  // The activities query may find no rows: the ticket is still rendered. The three requests
  // counted below are the login, the ticket and its activities.
  c.desk.fake.answer(queryAnswer({}));
  auto md = getChamadoTool().run(std::string(R"({"numero":"7"})"), c);
  ASSERT_TRUE(md.has_value()) << md.error();
  EXPECT_TRUE(md->starts_with("# Chamado #7\n")) << *md;
  EXPECT_EQ(c.desk.fake.requests.size(), 3u);
}

// The schema is compared as text, so the order of members matters: "properties", then "required",
// then "type". For the search, the ending has "type" directly after the braces that close the last
// property and "properties", which leaves no room for a "required" between them.
TEST(TicketTools, RegistrationsShowTheirSchemas) {
  EXPECT_EQ(getChamadoTool().name, "get_chamado");
  EXPECT_EQ(getChamadoTool().inputSchema,
            R"x({"properties":{"numero":{"description":"Número do chamado no Qualitor (ex: 1081120)","type":"string"}},"required":["numero"],"type":"object"})x");
  const tools::Tool p = pesquisarChamadosTool();
  EXPECT_EQ(p.name, "pesquisar_chamados");
  EXPECT_FALSE(p.title.empty());
  EXPECT_TRUE(p.inputSchema.starts_with(R"({"properties":{"atendente":{"description":"Nome do atendente)"));
  EXPECT_NE(p.inputSchema.find(R"x("dias":{"description":"Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, 120). Padrão: 7 dias.","type":"integer"})x"),
            std::string::npos);
  EXPECT_TRUE(p.inputSchema.ends_with(R"(}},"type":"object"})")) << "no required member";
}

// Pins the whole Markdown for one ticket. Missing fields stay as empty labels, the absent
// CLASSIFICACAO_2 leaves no gap in "5Backup > Veeam", and dates lose their seconds. Entities are
// decoded once, so &amp;lt; is shown as &lt;. SINTOMA equals DESCRICAO here and its text appears
// only once.
TEST(GetChamadoTool, AnswersToMarkdown) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({
      "<NUMERO>42</NUMERO><TITULO>Backup falhou</TITULO><STATUS>Suspenso</STATUS>"
      "<CLASSIFICACAO_1>5Backup</CLASSIFICACAO_1><CLASSIFICACAO_3>Veeam</CLASSIFICACAO_3>"
      "<DATA_ABERTURA>2024-03-05 14:30:00.000</DATA_ABERTURA>"
      "<DESCRICAO>Job &amp;lt;noturno&amp;gt; &amp;amp; &quot;full&quot;</DESCRICAO>"
      "<SINTOMA>Job &amp;lt;noturno&amp;gt; &amp;amp; &quot;full&quot;</SINTOMA>",
  }));
  // The second activity has no start or end, so its date comes from dtacompanhamento and the time
  // range is left out. Its 0.25 hours show as 0.2h, and 0.5 plus 0.25 as a total of 0.7h.
  d.fake.answer(queryAnswer({
      "<dsacompanhamento>Reexecutado</dsacompanhamento><nrduracao>0.5</nrduracao>"
      "<dtinicioacompanhamento>2024-03-06 09:00:00</dtinicioacompanhamento>"
      "<dtterminoacompanhamento>2024-03-06 09:30:00</dtterminoacompanhamento>"
      "<responsavel>Ana</responsavel>",
      "<dsacompanhamento></dsacompanhamento><nrduracao>0.25</nrduracao>"
      "<dtacompanhamento>2024-03-05 15:00:00</dtacompanhamento><responsavel>Bia</responsavel>",
  }));
  auto md = getChamadoMarkdown(d.hd, "42");
  ASSERT_TRUE(md.has_value()) << md.error();
  EXPECT_EQ(*md,
            "# Chamado #42\n"
            "\n"
            "**Título:** Backup falhou\n"
            "**Status:** Suspenso | **Prioridade:**  | **SLA:** \n"
            "**Cliente:**  | **Solicitante:** \n"
            "**Equipe:**  | **Atendente:** \n"
            "**Tipo:**  | **Classificação:** 5Backup > Veeam\n"
            "**Abertura:** 05/03/2024 14:30 | **Última Atualização:** \n"
            "**Data Limite:**  | **Data Término:** \n"
            "**IC:**  | **Localidade:**  | **Modo Abertura:** \n"
            "**Esforço Total:** 0.7h (2 atividades)\n"
            "\n"
            "## Descrição\n"
            "Job &lt;noturno&gt; &amp; \"full\"\n"
            "\n"
            "## Atividades / Acompanhamentos\n"
            "\n"
            "### 1. 06/03/2024 09:00 \xE2\x80\x94 Ana (09:00 - 09:30) [0.5h]\n"
            "Reexecutado\n"
            "\n"
            "### 2. 05/03/2024 15:00 \xE2\x80\x94 Bia [0.2h]\n"
            "\n");
}

// A ticket query with no rows is an error, unlike an activities query with none. The handler's
// text comes back bare because only the tool's run adds the prefix.
TEST(GetChamadoTool, ErrorsCarryNoPrefix) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({}));
  d.fake.answer(queryAnswer({}));
  EXPECT_EQ(getChamadoMarkdown(d.hd, "x").error(), "chamado x não encontrado");
}

// A period of -3 falls back to 7. The handler takes the record by reference, so the caller sees
// the period used in args.Dias, and the filter line shows the same number.
TEST(PesquisarChamadosTool, ShowsThePeriodUsedAndWritesItBack) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({
      "<NUMERO>7</NUMERO><AGE_DIAS>2</AGE_DIAS><TITULO>Link caiu</TITULO><CLIENTE>ACME</CLIENTE>"
      "<STATUS>Suspenso</STATUS><PRIORIDADE>Alta</PRIORIDADE>"
      "<DATA_ABERTURA>2024-03-05 14:30:00</DATA_ABERTURA><ATENDENTE>Zé</ATENDENTE>",
  }));
  PesquisaChamadosArgs args;
  args.Dias = -3;
  args.Cliente = "ACME";
  auto md = pesquisarChamadosMarkdown(d.hd, args);
  ASSERT_TRUE(md.has_value()) << md.error();
  EXPECT_EQ(args.Dias, 7);
  EXPECT_EQ(*md,
            "# Pesquisa de Chamados (1 resultados)\n"
            "\n"
            "**Filtros:** Período: 7 dias | Cliente: ACME\n"
            "\n"
            "**Resumo por status:** Suspenso (1)\n"
            "\n"
            "| # | Número | Título | Cliente | Status | Prioridade | Atendente | Abertura | Idade |\n"
            "|---|--------|--------|---------|--------|------------|-----------|----------|-------|\n"
            "| 1 | 7 | Link caiu | ACME | Suspenso | Alta | Zé | 05/03/2024 14:30 | 2 dias |\n");
}

TEST(PesquisarChamadosTool, ErrorsCarryNoPrefix) {
  Desk d;
  d.fake.answer("<no-token/>");
  PesquisaChamadosArgs args;
  EXPECT_EQ(pesquisarChamadosMarkdown(d.hd, args).error(), "token not found in login response");
  // When the login fails, the default period is not written back: Dias keeps the 0 it started
  // with.
  EXPECT_EQ(args.Dias, 0);
}

}  // namespace
}  // namespace deskrelay::tickets
