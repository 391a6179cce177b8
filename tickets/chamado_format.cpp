#include "tickets/chamado_format.h"

#include "tickets/number_text.h"

namespace deskrelay::tickets {
namespace {

void section(std::string& out, std::string_view heading, std::string_view body) {
  out.append("\n## ").append(heading).append("\n").append(body).append("\n");
}

}  // namespace

std::string formatChamadoForLLM(const ChamadoResult& c) {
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
  out += "**Esforço Total:** " + fixed1(c.TotalHoras) + "h (" +
         std::to_string(c.TotalAtividades) + " atividades)\n";

  if (!c.Descricao.empty()) section(out, "Descrição", c.Descricao);
  // Many tickets copy the description into the symptom; show it only when
  // it adds something.
  if (!c.Sintoma.empty() && c.Sintoma != c.Descricao) section(out, "Sintoma", c.Sintoma);
  if (!c.Solucao.empty()) section(out, "Solução", c.Solucao);

  if (!c.Atividades.empty()) {
    out += "\n## Atividades / Acompanhamentos\n\n";
    for (size_t i = 0; i < c.Atividades.size(); ++i) {
      const Atividade& a = c.Atividades[i];
      out += "### " + std::to_string(i + 1) + ". " + a.Data + " \u2014 " + a.Responsavel;
      if (a.HoraInicio != "-") out += " (" + a.HoraInicio + " - " + a.HoraFim + ")";
      if (a.Tempo != "-") out += " [" + a.Tempo + "]";
      out += "\n";
      if (!a.Descricao.empty()) out += a.Descricao + "\n";
      out += "\n";
    }
  }
  return out;
}

}  // namespace deskrelay::tickets
