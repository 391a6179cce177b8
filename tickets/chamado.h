// One ticket with all its activities, read through two statements on one
// session. The statement texts and the answer reading are pure functions so
// that they can be checked without a service; getChamado only adds the I/O.
// The number is quoted (single quotes doubled) and otherwise sent as given.
#ifndef DESKRELAY_TICKETS_CHAMADO_H_
#define DESKRELAY_TICKETS_CHAMADO_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/session.h"

namespace deskrelay::tickets {

struct Atividade {
  std::string Responsavel;
  std::string Descricao;   // as logged; may hold line feeds
  std::string Data;        // day/month/year, with hours:minutes when known
  std::string HoraInicio;  // hours:minutes, or "-"
  std::string HoraFim;     // hours:minutes, or "-"
  std::string Tempo;       // "1.5h", or "-" when the duration is not above 0
};

struct ChamadoResult {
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
  std::string Criador;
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
  std::vector<Atividade> Atividades;  // in answer order (newest first)
};

struct ChamadoStatements {
  std::string ticket;
  std::string activities;
};

// Both statements for `numero`, quoted once.
ChamadoStatements buildChamadoStatements(std::string_view numero);

// The texts of `ss` that have at least one byte, in order.
std::vector<std::string> filterEmpty(const std::vector<std::string>& ss);

// The record out of the two answer bodies. Error "chamado %s não encontrado"
// (with `numero` as given) when the ticket answer holds no row.
std::expected<ChamadoResult, std::string> chamadoFromAnswers(std::string_view numero,
                                                             std::string_view ticketAnswer,
                                                             std::string_view activitiesAnswer);

// Logs in, sends both statements, then reads the answers. Login and query
// errors come back unchanged.
std::expected<ChamadoResult, std::string> getChamado(const helpdesk::HelpDesk& hd,
                                                     const std::string& numero);

// The same, straight to formatChamadoForLLM's text: each activity's entry is
// written as its row arrives, so no record of it is held.
std::expected<std::string, std::string> getChamadoText(const helpdesk::HelpDesk& hd,
                                                       const std::string& numero);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_CHAMADO_H_
