/*
 * Turns ticket rows and search arguments into Markdown text. While rows arrive, countStatus and
 * appendResumoMarkdown grow a tally and a string of table lines that the caller owns;
 * formatPesquisaMarkdown then puts heading, filters and summary before those lines. Nothing is
 * kept between calls, so the count, tally and lines passed at the end must describe the same rows.
 */
#include "tickets/pesquisa_format.h"

#include <utility>

#include "text/utf8.h"

namespace deskrelay::tickets {
namespace {

constexpr size_t kTitleMax = 60;
// 57 bytes and the three dots together make exactly kTitleMax.
constexpr size_t kTitleKeep = 57;

void filterItem(std::string& line, std::string_view label, std::string_view value) {
  // An unset filter leaves no label behind.
  if (value.empty()) return;
  line.append(" | ").append(label).append(value);
}

}  // namespace

std::string shortTitle(std::string_view titulo) {
  if (titulo.size() <= kTitleMax) return std::string(titulo);
  // Cutting inside a character would leave the reader a replacement mark.
  size_t end = 0;
  while (end < titulo.size()) {
    const size_t len = text::decodeAt(titulo, end).len;
    // For 56 'a' followed by a two-byte é, end is 56 and 56 + 2 exceeds 57, so the é is dropped
    // whole.
    if (end + len > kTitleKeep) break;
    end += len;
  }
  return std::string(titulo.substr(0, end)) + "...";
}

void countStatus(StatusCounts& counts, std::string_view status) {
  // The linear search keeps the order of first appearance. The match is exact, so 'B' and 'b' are
  // counted apart.
  auto it = counts.begin();
  while (it != counts.end() && it->first != status) ++it;
  if (it == counts.end()) {
    counts.emplace_back(std::string(status), 1);
  } else {
    ++it->second;
  }
}

void appendResumoMarkdown(std::string& out, size_t index, const ChamadoResumo& c) {
  out.append("| ").append(std::to_string(index + 1)).append(" | ").append(c.Numero).append(" | ")
      .append(shortTitle(c.Titulo)).append(" | ").append(c.Cliente).append(" | ").append(c.Status)
      .append(" | ").append(c.Prioridade).append(" | ").append(c.Atendente).append(" | ")
      .append(c.DataAbertura).append(" | ").append(c.IdadeDias).append(" dias |\n");
}

std::string formatPesquisaMarkdown(size_t count, const StatusCounts& porStatus,
                                   const PesquisaChamadosArgs& args, std::string_view linhas) {
  std::string out = "# Pesquisa de Chamados (" + std::to_string(count) + " resultados)\n\n";

  std::string filtros = "**Filtros:** Período: " + std::to_string(args.Dias) + " dias";
  filterItem(filtros, "Cliente: ", args.Cliente);
  filterItem(filtros, "Fila: ", args.Fila);
  filterItem(filtros, "Atendente: ", args.Atendente);
  filterItem(filtros, "Tipo: ", args.Tipo);
  filterItem(filtros, "Categoria: ", args.Categoria);
  filterItem(filtros, "Status: ", args.Status);
  // Quoted, so that spaces at either end of the search text stay visible.
  if (!args.Busca.empty()) filtros += " | Busca: \"" + args.Busca + "\"";
  out += filtros + "\n\n";

  if (count == 0) {
    // Returns early so that neither a summary nor an empty table head follows.
    out += "Nenhum chamado encontrado com os filtros informados.\n";
    return out;
  }

  out += "**Resumo por status:** ";
  for (size_t i = 0; i < porStatus.size(); ++i) {
    if (i > 0) out += ", ";
    out.append(porStatus[i].first).append(" (").append(std::to_string(porStatus[i].second)).append(")");
  }
  out += "\n\n";

  constexpr std::string_view kHead =
      "| # | Número | Título | Cliente | Status | Prioridade | Atendente | Abertura | Idade |\n"
      "|---|--------|--------|---------|--------|------------|-----------|----------|-------|\n";
  out.reserve(out.size() + kHead.size() + linhas.size());  // one allocation for a long list
  out.append(kHead).append(linhas);
  return out;
}

}  // namespace deskrelay::tickets
