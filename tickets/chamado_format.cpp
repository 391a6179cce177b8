/*
 * Builds a ticket's Markdown in two steps: entries are appended one at a time to a list the caller
 * owns, and the finished list is then copied in behind the head and the sections. Nothing is kept
 * between calls, so the caller supplies the running index and the totals the head prints. Head
 * labels are written even when their values are empty, while a section appears only when it has
 * text.
 */
#include "tickets/chamado_format.h"

#include <cinttypes>

#include "text/format.h"

namespace deskrelay::tickets {
namespace {

// The leading line feed becomes the blank line above the heading, because the text before it
// already ends in one. An empty body would still print its heading, so callers test for that
// first.
void section(std::string& out, std::string_view heading, std::string_view body) {
  out.append("\n## ").append(heading).append("\n").append(body).append("\n");
}

}  // namespace

void appendAtividadeMarkdown(std::string& out, size_t index, const Atividade& a) {
  out.append("### ").append(std::to_string(index + 1)).append(". ").append(a.Data)
      .append(" \u2014 ").append(a.Responsavel);
  // A start without an end prints as "(08:00 - -)"; without a start, a known end hour is left out
  // too.
  if (a.HoraInicio != "-") out.append(" (").append(a.HoraInicio).append(" - ").append(a.HoraFim).append(")");
  if (a.Tempo != "-") out.append(" [").append(a.Tempo).append("]");
  out += "\n";
  if (!a.Descricao.empty()) out.append(a.Descricao).append("\n");
  out += "\n";
}

std::string formatChamadoMarkdown(const Chamado& c, std::string_view atividades) {
  std::string out;
  out += "# Chamado #" + c.Numero + "\n\n";
  out += "**Título:** " + c.Titulo + "\n";
  out += "**Status:** " + c.Status + " | **Prioridade:** " + c.Prioridade +
         " | **SLA:** " + c.SLA + "\n";
  out += "**Cliente:** " + c.Cliente + " | **Solicitante:** " + c.Solicitante + "\n";
  out += "**Equipe:** " + c.Equipe + " | **Atendente:** " + c.Atendente + "\n";
  out += "**Tipo:** " + c.Tipo + " | **Classificação:** " + c.Classificacao + "\n";
  out += "**Abertura:** " + c.DataAbertura + " | **Última Atualização:** " +
         c.UltimaAtualizacao + "\n";
  out += "**Data Limite:** " + c.DataLimite + " | **Data Término:** " + c.DataTermino + "\n";
  out += "**IC:** " + c.IC + " | **Localidade:** " + c.Localidade +
         " | **Modo Abertura:** " + c.ModoAbertura + "\n";
  out += "**Esforço Total:** ";
  // PRId64 supplies the conversion that fits int64_t on the platform at hand.
  text::appendf(out, "%.1fh (%" PRId64 " atividades)\n", c.TotalHoras, c.TotalAtividades);

  if (!c.Descricao.empty()) section(out, "Descrição", c.Descricao);
  // Many tickets copy the description into the symptom; show it only when
  // it adds something.
  if (!c.Sintoma.empty() && c.Sintoma != c.Descricao) section(out, "Sintoma", c.Sintoma);
  if (!c.Solucao.empty()) section(out, "Solução", c.Solucao);

  if (!atividades.empty()) {
    const std::string_view heading = "\n## Atividades / Acompanhamentos\n\n";
    out.reserve(out.size() + heading.size() + atividades.size());  // one allocation for a long list
    out.append(heading).append(atividades);
  }
  return out;
}

}  // namespace deskrelay::tickets
