#include "tickets/pesquisa_format.h"

#include <utility>

#include "text/utf8.h"

namespace deskrelay::tickets {
namespace {

constexpr size_t kTitleMax = 60;
constexpr size_t kTitleKeep = 57;

void filterItem(std::string& line, std::string_view label, std::string_view value) {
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
    if (end + len > kTitleKeep) break;
    end += len;
  }
  return std::string(titulo.substr(0, end)) + "...";
}

std::string formatPesquisaForLLM(const std::vector<ChamadoResumo>& chamados,
                                 const PesquisaChamadosArgs& args) {
  std::string out = "# Pesquisa de Chamados (" + std::to_string(chamados.size()) +
                    " resultados)\n\n";

  std::string filtros = "**Filtros:** Período: " + std::to_string(args.Dias) + " dias";
  filterItem(filtros, "Cliente: ", args.Cliente);
  filterItem(filtros, "Fila: ", args.Fila);
  filterItem(filtros, "Atendente: ", args.Atendente);
  filterItem(filtros, "Tipo: ", args.Tipo);
  filterItem(filtros, "Categoria: ", args.Categoria);
  filterItem(filtros, "Status: ", args.Status);
  if (!args.Busca.empty()) filtros += " | Busca: \"" + args.Busca + "\"";
  out += filtros + "\n\n";

  if (chamados.empty()) {
    out += "Nenhum chamado encontrado com os filtros informados.\n";
    return out;
  }

  // First-appearance order keeps the summary stable from call to call.
  std::vector<std::pair<std::string_view, int>> porStatus;
  for (const ChamadoResumo& c : chamados) {
    auto it = porStatus.begin();
    while (it != porStatus.end() && it->first != c.Status) ++it;
    if (it == porStatus.end()) {
      porStatus.emplace_back(c.Status, 1);
    } else {
      ++it->second;
    }
  }
  out += "**Resumo por status:** ";
  for (size_t i = 0; i < porStatus.size(); ++i) {
    if (i > 0) out += ", ";
    out.append(porStatus[i].first).append(" (").append(std::to_string(porStatus[i].second)).append(")");
  }
  out += "\n\n";

  out += "| # | Número | Título | Cliente | Status | Prioridade | Atendente | Abertura | Idade |\n";
  out += "|---|--------|--------|---------|--------|------------|-----------|----------|-------|\n";
  for (size_t i = 0; i < chamados.size(); ++i) {
    const ChamadoResumo& c = chamados[i];
    out += "| " + std::to_string(i + 1) + " | " + c.Numero + " | " + shortTitle(c.Titulo) +
           " | " + c.Cliente + " | " + c.Status + " | " + c.Prioridade + " | " + c.Atendente +
           " | " + c.DataAbertura + " | " + c.IdadeDias + " dias |\n";
  }
  return out;
}

}  // namespace deskrelay::tickets
