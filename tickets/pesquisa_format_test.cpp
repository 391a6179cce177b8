/*
 * Checks the search Markdown as whole strings, so a change of a space, a label or a line break
 * fails a test. Most cases go through markdownOf, which repeats the order of calls a live search
 * makes: count the status and append the line for each row, then wrap the finished lines. The
 * title cutting is also tested directly, with lengths and characters placed around the 57 and 60
 * byte limits.
 */
#include "tickets/pesquisa_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace deskrelay::tickets {
namespace {

// The Markdown of a search over `rows`, listed and counted as the reader
// does it.
std::string markdownOf(const std::vector<ChamadoResumo>& rows, const PesquisaChamadosArgs& a) {
  StatusCounts porStatus;
  std::string linhas;
  for (size_t i = 0; i < rows.size(); ++i) {
    countStatus(porStatus, rows[i].Status);
    // The index starts at 0 and the line shows it plus one, so the first row is numbered 1.
    appendResumoMarkdown(linhas, i, rows[i]);
  }
  // The count is passed apart from the lines, because formatPesquisaMarkdown does not count them
  // itself.
  return formatPesquisaMarkdown(rows.size(), porStatus, a, linhas);
}

// Written out a second time here so that an accidental change to the formatter's own table head
// shows up as a difference.
constexpr char kTableHead[] =
    "| # | Número | Título | Cliente | Status | Prioridade | Atendente | Abertura | Idade |\n"
    "|---|--------|--------|---------|--------|------------|-----------|----------|-------|\n";

// Fills the fields a test does not care about with fixed values; callers vary number, title and
// status, and change other fields afterwards where needed.
ChamadoResumo resumo(std::string numero, std::string titulo, std::string status) {
  ChamadoResumo r;
  r.Numero = std::move(numero);
  r.Titulo = std::move(titulo);
  r.Status = std::move(status);
  r.Cliente = "VALDORA";
  r.Prioridade = "Alta";
  r.Atendente = "Zilmarino";
  r.DataAbertura = "05/03/2024 14:30";
  r.IdadeDias = "3";
  return r;
}

// With no rows the text ends after the notice: no status summary and no table head.
TEST(FormatPesquisa, NoRows) {
  PesquisaChamadosArgs a;
  a.Dias = 7;
  EXPECT_EQ(markdownOf({}, a),
            "# Pesquisa de Chamados (0 resultados)\n"
            "\n"
            "**Filtros:** Período: 7 dias\n"
            "\n"
            "Nenhum chamado encontrado com os filtros informados.\n");
}

// Filters are echoed untouched: the double comma in Categoria and the spaces around ' F ' and '
// vpn ' survive. The heading keeps its plural for one row.
TEST(FormatPesquisa, OneRowWithEveryFilterAsReceived) {
  PesquisaChamadosArgs a{.Cliente = "A, B", .Fila = " F ", .Atendente = "Z", .Tipo = "T",
                         .Categoria = "Rede,,Banco", .Dias = 30, .Status = "S", .Busca = " vpn "};
  ChamadoResumo r = resumo("1081120", "VPN | caiu", "Em atendimento");
  EXPECT_EQ(markdownOf({r}, a),
            std::string("# Pesquisa de Chamados (1 resultados)\n"
                        "\n"
                        "**Filtros:** Período: 30 dias | Cliente: A, B | Fila:  F  | Atendente: Z"
                        " | Tipo: T | Categoria: Rede,,Banco | Status: S | Busca: \" vpn \"\n"
                        "\n"
                        "**Resumo por status:** Em atendimento (1)\n"
                        "\n") +
                kTableHead +
                "| 1 | 1081120 | VPN | caiu | VALDORA | Em atendimento | Alta | Zilmarino |"
                " 05/03/2024 14:30 | 3 dias |\n");
}

// B comes first although A sorts before it, and its second row raises the first entry to 2. The
// empty status of row 4 gets an entry with no name, hence the two spaces before (1), and 'b' is
// not merged with 'B'.
TEST(FormatPesquisa, StatusSummaryCountsInFirstAppearanceOrder) {
  PesquisaChamadosArgs a;
  a.Dias = 7;
  std::vector<ChamadoResumo> rows = {resumo("1", "a", "B"), resumo("2", "b", "A"),
                                     resumo("3", "c", "B"), resumo("4", "d", ""),
                                     resumo("5", "e", "b")};
  rows[3].Cliente = "";
  EXPECT_EQ(markdownOf(rows, a),
            std::string("# Pesquisa de Chamados (5 resultados)\n"
                        "\n"
                        "**Filtros:** Período: 7 dias\n"
                        "\n"
                        "**Resumo por status:** B (2), A (1),  (1), b (1)\n"
                        "\n") +
                kTableHead +
                "| 1 | 1 | a | VALDORA | B | Alta | Zilmarino | 05/03/2024 14:30 | 3 dias |\n"
                "| 2 | 2 | b | VALDORA | A | Alta | Zilmarino | 05/03/2024 14:30 | 3 dias |\n"
                "| 3 | 3 | c | VALDORA | B | Alta | Zilmarino | 05/03/2024 14:30 | 3 dias |\n"
                "| 4 | 4 | d |  |  | Alta | Zilmarino | 05/03/2024 14:30 | 3 dias |\n"
                "| 5 | 5 | e | VALDORA | b | Alta | Zilmarino | 05/03/2024 14:30 | 3 dias |\n");
}

TEST(ShortTitle, CutsOnlyLongTitlesAndNeverInsideACharacter) {
  const std::string a57(57, 'a');
  const std::string e = "\xC3\xA9";        // é, 2 bytes
  const std::string dash = "\xE2\x80\x94";  // em dash, 3 bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, 4 bytes
  // Titles of up to 60 bytes pass whole; from 61 on, the cut may keep at most 57. The padding of
  // 'a' moves a 2, 3 or 4 byte character across that border: 54 + 3 is 57 and stays, 55 + 3 is 58
  // and goes.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), std::string(57, 'x') + "..."},
      {std::string(200, 'x'), std::string(57, 'x') + "..."},
      // 60 bytes with a multi-byte character is still whole.
      {std::string(58, 'a') + e, std::string(58, 'a') + e},
      // The character ends exactly at byte 57: kept.
      {std::string(55, 'a') + e + "bbbb", std::string(55, 'a') + e + "..."},
      // Bytes 56..57 are é: a cut at 57 would split it, so it goes.
      {std::string(56, 'a') + e + "bbbb", std::string(56, 'a') + "..."},
      {std::string(55, 'a') + dash + "bbbb", std::string(55, 'a') + "..."},
      {std::string(56, 'a') + dash + "bbbb", std::string(56, 'a') + "..."},
      {std::string(54, 'a') + dash + "bbbb", std::string(54, 'a') + dash + "..."},
      {std::string(54, 'a') + clef + "bbbb", std::string(54, 'a') + "..."},
      {std::string(53, 'a') + clef + "bbbb", std::string(53, 'a') + clef + "..."},
      // All two-byte characters: 28 of them fit in 57 bytes.
      {[&] { std::string s; for (int i = 0; i < 40; ++i) s += e; return s; }(),
       [&] { std::string s; for (int i = 0; i < 28; ++i) s += e; return s + "..."; }()},
      // Bytes that are not UTF-8 count one each, so ASCII-like cutting applies.
      {std::string(70, '\x80'), std::string(57, '\x80') + "..."},
      {a57 + "\xE2\x80" + "zz", a57 + "..."},
  };
  for (const Case& k : cases) {
    // The input size is printed on failure because the long titles are hard to tell apart.
    EXPECT_EQ(shortTitle(k.in), k.want) << k.in.size();
    // Holds for cut and uncut titles alike, since 57 bytes and three dots make 60.
    EXPECT_LE(shortTitle(k.in).size(), 60u);
  }
}

TEST(FormatPesquisa, TableUsesTheShortTitle) {
  PesquisaChamadosArgs a;
  a.Dias = 7;
  // 56 + 2 + 3 bytes are 61, one over the limit, and the é spans the cut, so 56 'a' remain.
  const std::string title = std::string(56, 'a') + "\xC3\xA9" + "fim";
  const std::string out = markdownOf({resumo("1", title, "S")}, a);
  // Looks for the title with both neighbouring cells, which proves that nothing of the é or 'fim'
  // is left before the separator.
  EXPECT_NE(out.find("| 1 | 1 | " + std::string(56, 'a') + "... | VALDORA |"), std::string::npos);
}

}  // namespace
}  // namespace deskrelay::tickets
