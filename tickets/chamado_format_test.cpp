/*
 * Checks the formatter alone, on records filled by hand, with no session or row reading involved.
 * markdownOf joins the two formatting calls in the order production code uses: entries first, then
 * the text around them. The expected texts are compared byte for byte, so a changed label, space
 * or line feed in the formatter has to be repeated here. kEmptyHead serves both as the result for
 * an empty record and as the prefix for the section cases.
 */
#include "tickets/chamado_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace deskrelay::tickets {
namespace {

// The Markdown of `c` with `atividades` listed as the reader lists them.
std::string markdownOf(const Chamado& c, const std::vector<Atividade>& atividades = {}) {
  std::string list;
  // The loop index is passed from 0, and the formatter prints it from 1.
  for (size_t i = 0; i < atividades.size(); ++i) appendAtividadeMarkdown(list, i, atividades[i]);
  return formatChamadoMarkdown(c, list);
}

// The doubled spaces are real: an empty value leaves the space after its label next to the one
// before the bar. The text ends in a single line feed, so a section's own leading line feed can
// follow directly.
constexpr char kEmptyHead[] =
    "# Chamado #\n"
    "\n"
    "**Título:** \n"
    "**Status:**  | **Prioridade:**  | **SLA:** \n"
    "**Cliente:**  | **Solicitante:** \n"
    "**Equipe:**  | **Atendente:** \n"
    "**Tipo:**  | **Classificação:** \n"
    "**Abertura:**  | **Última Atualização:** \n"
    "**Data Limite:**  | **Data Término:** \n"
    "**IC:**  | **Localidade:**  | **Modo Abertura:** \n"
    "**Esforço Total:** 0.0h (0 atividades)\n";

TEST(FormatChamado, EmptyRecordStillWritesEveryLabel) {
  EXPECT_EQ(markdownOf(Chamado{}), kEmptyHead);
}

TEST(FormatChamado, FullTicket) {
  Chamado c;
  c.Numero = "1081120";
  c.Titulo = "VPN caiu";
  c.Descricao = "Cliente sem VPN\ndesde 08h";
  c.Cliente = "VALDORA";
  c.Solicitante = "Ana";
  c.Status = "Em atendimento";
  c.Prioridade = "Alta";
  c.Tipo = "INCIDENTE";
  c.Equipe = "TORVIN - REDES";
  c.Atendente = "Zilmarino";
  c.Classificacao = "Rede > WAN";
  c.DataAbertura = "05/03/2024 14:30";
  c.UltimaAtualizacao = "06/03/2024 09:05";
  c.DataTermino = "07/03/2024 10:00";
  c.DataLimite = "08/03/2024";
  c.SLA = "8h";
  c.IC = "fw-01";
  c.Localidade = "POA";
  c.ModoAbertura = "Portal";
  c.Solucao = "Troca do cabo";
  c.Sintoma = "cliente sem vpn\ndesde 08h";  // differs in case only: shown
  // Total and count are set by hand and don't follow from the entries below, whose durations add
  // up to 1.7h: the formatter prints what it is given and sums nothing.
  c.TotalHoras = 0.7;
  c.TotalAtividades = 4;
  // Initialised in member order: author, text, date, start, end, duration. The second entry has an
  // end but no start, so no hours show; the third has a start but no end.
  const std::vector<Atividade> atividades = {
      {"Zé", "Reiniciei o túnel", "05/03/2024 14:30", "14:30", "16:00", "1.5h"},
      {"Ana", "", "04/03/2024 10:00", "-", "11:00", "-"},
      {"Bia", "linha a\nlinha b", "03/03/2024 08:00", "08:00", "-", "0.2h"},
      {"", "só texto", "", "-", "-", "-"},
  };
  const std::string want =
      "# Chamado #1081120\n"
      "\n"
      "**Título:** VPN caiu\n"
      "**Status:** Em atendimento | **Prioridade:** Alta | **SLA:** 8h\n"
      "**Cliente:** VALDORA | **Solicitante:** Ana\n"
      "**Equipe:** TORVIN - REDES | **Atendente:** Zilmarino\n"
      "**Tipo:** INCIDENTE | **Classificação:** Rede > WAN\n"
      "**Abertura:** 05/03/2024 14:30 | **Última Atualização:** 06/03/2024 09:05\n"
      "**Data Limite:** 08/03/2024 | **Data Término:** 07/03/2024 10:00\n"
      "**IC:** fw-01 | **Localidade:** POA | **Modo Abertura:** Portal\n"
      "**Esforço Total:** 0.7h (4 atividades)\n"
      "\n"
      "## Descrição\n"
      "Cliente sem VPN\ndesde 08h\n"
      "\n"
      "## Sintoma\n"
      "cliente sem vpn\ndesde 08h\n"
      "\n"
      "## Solução\n"
      "Troca do cabo\n"
      "\n"
      "## Atividades / Acompanhamentos\n"
      "\n"
      "### 1. 05/03/2024 14:30 \xE2\x80\x94 Zé (14:30 - 16:00) [1.5h]\n"
      "Reiniciei o túnel\n"
      "\n"
      "### 2. 04/03/2024 10:00 \xE2\x80\x94 Ana\n"
      "\n"
      "### 3. 03/03/2024 08:00 \xE2\x80\x94 Bia (08:00 - -) [0.2h]\n"
      "linha a\nlinha b\n"
      "\n"
      "### 4.  \xE2\x80\x94 \n"
      "só texto\n"
      "\n";
  EXPECT_EQ(markdownOf(c, atividades), want);
}

// Symptom and description are compared byte by byte, so a different case or one trailing space ("d
// " against "d") is enough to show both.
TEST(FormatChamado, SectionConditions) {
  const std::string head = kEmptyHead;
  struct Case {
    const char *descricao, *sintoma, *solucao, *tail;
  } cases[] = {
      {"", "", "", ""},
      {"d", "d", "", "\n## Descrição\nd\n"},  // same symptom is not repeated
      {"d", "D", "", "\n## Descrição\nd\n\n## Sintoma\nD\n"},
      {"", "s", "", "\n## Sintoma\ns\n"},
      {"d ", "d", "", "\n## Descrição\nd \n\n## Sintoma\nd\n"},
      {"", "", "r", "\n## Solução\nr\n"},
      {"d", "", "r", "\n## Descrição\nd\n\n## Solução\nr\n"},
  };
  for (const Case& k : cases) {
    Chamado c;
    c.Descricao = k.descricao;
    c.Sintoma = k.sintoma;
    c.Solucao = k.solucao;
    EXPECT_EQ(markdownOf(c), head + k.tail) << k.descricao << "|" << k.sintoma;
  }
}

// The values already have one decimal, since cutting is the reader's task and not tested here. A
// count of 1 still takes the plural word.
TEST(FormatChamado, EffortLineUsesOneDecimalAndTheCount) {
  struct Case {
    double horas;
    int64_t n;
    const char* line;
  } cases[] = {
      {0.7, 2, "**Esforço Total:** 0.7h (2 atividades)\n"},
      {12.0, 1, "**Esforço Total:** 12.0h (1 atividades)\n"},
      {-0.5, 3, "**Esforço Total:** -0.5h (3 atividades)\n"},
      {1234567.8, 9, "**Esforço Total:** 1234567.8h (9 atividades)\n"},
  };
  for (const Case& k : cases) {
    Chamado c;
    c.TotalHoras = k.horas;
    c.TotalAtividades = k.n;
    // With no sections and no list the effort line is the last one, so matching the end is enough.
    EXPECT_TRUE(markdownOf(c).ends_with(k.line)) << k.line;
  }
}

}  // namespace
}  // namespace deskrelay::tickets
