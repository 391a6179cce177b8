#include "tickets/tools.h"

#include <gtest/gtest.h>

#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::FakeTransport;
using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

using Desk = helpdesk::testing::FakeHelpDesk;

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
  d.fake.answer(queryAnswer({
      "<dsacompanhamento>Reexecutado</dsacompanhamento><nrduracao>0.5</nrduracao>"
      "<dtinicioacompanhamento>2024-03-06 09:00:00</dtinicioacompanhamento>"
      "<dtterminoacompanhamento>2024-03-06 09:30:00</dtterminoacompanhamento>"
      "<responsavel>Ana</responsavel>",
      "<dsacompanhamento></dsacompanhamento><nrduracao>0.25</nrduracao>"
      "<dtacompanhamento>2024-03-05 15:00:00</dtacompanhamento><responsavel>Bia</responsavel>",
  }));
  auto md = getChamadoTool(d.hd, protocol::GetChamadoArgs{"42"});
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

TEST(GetChamadoTool, ErrorsCarryNoPrefix) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({}));
  d.fake.answer(queryAnswer({}));
  EXPECT_EQ(getChamadoTool(d.hd, {"x"}).error(), "chamado x não encontrado");
}

TEST(PesquisarChamadosTool, ShowsThePeriodUsedAndWritesItBack) {
  Desk d;
  d.fake.answer(loginAnswer("t"));
  d.fake.answer(queryAnswer({
      "<NUMERO>7</NUMERO><AGE_DIAS>2</AGE_DIAS><TITULO>Link caiu</TITULO><CLIENTE>ACME</CLIENTE>"
      "<STATUS>Suspenso</STATUS><PRIORIDADE>Alta</PRIORIDADE>"
      "<DATA_ABERTURA>2024-03-05 14:30:00</DATA_ABERTURA><ATENDENTE>Zé</ATENDENTE>",
  }));
  protocol::PesquisaChamadosArgs args;
  args.Dias = -3;
  args.Cliente = "ACME";
  auto md = pesquisarChamadosTool(d.hd, args);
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
  protocol::PesquisaChamadosArgs args;
  EXPECT_EQ(pesquisarChamadosTool(d.hd, args).error(), "token not found in login response");
  EXPECT_EQ(args.Dias, 0);
}

}  // namespace
}  // namespace deskrelay::tickets
