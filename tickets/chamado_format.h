// The Markdown that the assistant reads for one ticket: a fixed head, then
// the description, symptom, solution and activity sections when they have
// something to show. Values are inserted unescaped. The activity list is
// written entry by entry as the rows arrive, then the text around it.
#ifndef DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
#define DESKRELAY_TICKETS_CHAMADO_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace deskrelay::tickets {

// One activity as its entry shows it.
struct Atividade {
  std::string Responsavel;
  std::string Descricao;   // as logged; may hold line feeds
  std::string Data;        // day/month/year, with hours:minutes when known
  std::string HoraInicio;  // hours:minutes, or "-"
  std::string HoraFim;     // hours:minutes, or "-"
  std::string Tempo;       // "1.5h", or "-" when the duration is not above 0
};

// The ticket as its head and sections show it.
struct Chamado {
  std::string Numero;
  std::string Titulo;
  std::string Descricao;
  std::string Cliente;
  std::string Solicitante;
  std::string Status;
  std::string Prioridade;
  std::string Tipo;
  std::string Equipe;
  std::string Atendente;
  std::string Classificacao;  // non-empty levels joined by " > "
  std::string DataAbertura;
  std::string UltimaAtualizacao;
  std::string DataTermino;
  std::string DataLimite;
  std::string SLA;
  std::string IC;
  std::string Localidade;
  std::string ModoAbertura;
  std::string Solucao;
  std::string Sintoma;
  double TotalHoras = 0;  // logged effort, cut (not rounded) to one decimal
  int64_t TotalAtividades = 0;
};

// Activity entry `index` (from 0), appended to the list in `out`.
void appendAtividadeMarkdown(std::string& out, size_t index, const Atividade& a);

// The whole text around the entries already written (`atividades`, empty
// for none).
std::string formatChamadoMarkdown(const Chamado& c, std::string_view atividades);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
