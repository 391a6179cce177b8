#include "tickets/chamado.h"

#include <cmath>

#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/values.h"
#include "tickets/number_text.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::fieldOf;

constexpr std::string_view kTicketStatement =
    "SELECT\n"
    "  NUMERO, TITULO, DESCRICAO, CLIENTE, SOLICITANTE, STATUS, PRIORIDADE,\n"
    "  TIPO, EQUIPE, ATENDENTE, CRIADOR,\n"
    "  CLASSIFICACAO_1, CLASSIFICACAO_2, CLASSIFICACAO_3,\n"
    "  DATA_ABERTURA, ULTIMA_ATUALIZACAO, DATA_INICIO, DATA_TERMINO, DATA_LIMITE,\n"
    "  SLA, EXPIRADO, IC, LOCALIDADE, MODO_ABERTURA, SOLUCAO, SINTOMA\n"
    "FROM orvk_chamados\n"
    "WHERE NUMERO = '";

constexpr std::string_view kActivitiesStatement =
    "SELECT\n"
    "  a.dsacompanhamento,\n"
    "  a.dtacompanhamento,\n"
    "  a.nrduracao,\n"
    "  a.dtinicioacompanhamento,\n"
    "  a.dtterminoacompanhamento,\n"
    "  u.nmusuario AS responsavel\n"
    "FROM QUALITOR.dbo.hd_acompanhamento a\n"
    "LEFT JOIN QUALITOR.dbo.ad_usuario u ON u.cdusuario = a.cdusuario\n"
    "WHERE a.cdchamado = '";

// Hours and minutes of "yyyy-mm-dd hh:mm:ss", or "-" when the value is short.
std::string hourMinute(std::string_view dt) {
  if (dt.size() < 16) return "-";
  return std::string(dt.substr(11, 5));
}

std::string str(std::string_view v) { return std::string(v); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> rowsOf(std::string_view answer) {
  return helpdesk::extractDataItems(helpdesk::extractResult(answer));
}

}  // namespace

ChamadoStatements buildChamadoStatements(std::string_view numero) {
  const std::string q = helpdesk::safeSQLString(numero);
  ChamadoStatements s;
  s.ticket.append(kTicketStatement).append(q).append("'");
  s.activities.append(kActivitiesStatement).append(q).append("'\nORDER BY a.dtacompanhamento DESC");
  return s;
}

std::vector<std::string> filterEmpty(const std::vector<std::string>& ss) {
  std::vector<std::string> out;
  for (const auto& s : ss) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

std::expected<ChamadoResult, std::string> chamadoFromAnswers(std::string_view numero,
                                                             std::string_view ticketAnswer,
                                                             std::string_view activitiesAnswer) {
  const std::vector<std::string> rows = rowsOf(ticketAnswer);
  if (rows.empty()) {
    return std::unexpected("chamado " + std::string(numero) + " não encontrado");
  }
  const helpdesk::FieldMap f = helpdesk::extractAllFields(rows.front());

  ChamadoResult c;
  c.Numero = str(fieldOf(f, "numero"));
  c.Titulo = str(fieldOf(f, "titulo"));
  c.Descricao = str(fieldOf(f, "descricao"));
  c.Cliente = str(fieldOf(f, "cliente"));
  c.Solicitante = str(fieldOf(f, "solicitante"));
  c.Status = str(fieldOf(f, "status"));
  c.Prioridade = str(fieldOf(f, "prioridade"));
  c.Tipo = str(fieldOf(f, "tipo"));
  c.Equipe = str(fieldOf(f, "equipe"));
  c.Atendente = str(fieldOf(f, "atendente"));
  c.Criador = str(fieldOf(f, "criador"));
  c.Classificacao = join(filterEmpty({str(fieldOf(f, "classificacao_1")),
                                      str(fieldOf(f, "classificacao_2")),
                                      str(fieldOf(f, "classificacao_3"))}),
                         " > ");
  c.DataAbertura = helpdesk::formatDateBR(fieldOf(f, "data_abertura"));
  c.UltimaAtualizacao = helpdesk::formatDateBR(fieldOf(f, "ultima_atualizacao"));
  c.DataTermino = helpdesk::formatDateBR(fieldOf(f, "data_termino"));
  c.DataLimite = helpdesk::formatDateBR(fieldOf(f, "data_limite"));
  c.SLA = str(fieldOf(f, "sla"));
  c.IC = str(fieldOf(f, "ic"));
  c.Localidade = str(fieldOf(f, "localidade"));
  c.ModoAbertura = str(fieldOf(f, "modo_abertura"));
  c.Solucao = str(fieldOf(f, "solucao"));
  c.Sintoma = str(fieldOf(f, "sintoma"));

  double minutes = 0;
  for (const std::string& block : rowsOf(activitiesAnswer)) {
    const std::string inicio = helpdesk::extractField(block, "dtinicioacompanhamento");
    const std::string fim = helpdesk::extractField(block, "dtterminoacompanhamento");
    const double horas = helpdesk::parseFloat(helpdesk::extractField(block, "nrduracao"));
    // Every duration counts, negative ones included: the total mirrors the log.
    minutes += horas * 60;

    Atividade a;
    a.Responsavel = helpdesk::extractField(block, "responsavel");
    a.Descricao = helpdesk::extractField(block, "dsacompanhamento");
    a.Data = helpdesk::formatDateBR(
        inicio.empty() ? helpdesk::extractField(block, "dtacompanhamento") : inicio);
    a.HoraInicio = hourMinute(inicio);
    a.HoraFim = hourMinute(fim);
    a.Tempo = horas > 0 ? fixed1(horas) + "h" : "-";
    c.Atividades.push_back(std::move(a));
  }
  // Cut toward zero, never rounded: 45 minutes show as 0.7h. The cut goes
  // through a whole number, which has no sign of its own at zero: "+ 0.0"
  // turns trunc's -0.0 into 0.0, so a total just below zero shows as 0.0h.
  c.TotalHoras = (std::trunc(minutes / 60 * 10) + 0.0) / 10;
  c.TotalAtividades = static_cast<int64_t>(c.Atividades.size());
  return c;
}

std::expected<ChamadoResult, std::string> getChamado(const helpdesk::HelpDesk& hd,
                                                     const std::string& numero) {
  auto session = helpdesk::qualitorLogin(hd);
  if (!session) return std::unexpected(session.error());
  const ChamadoStatements sql = buildChamadoStatements(numero);
  auto ticket = helpdesk::qualitorQuery(hd, *session, sql.ticket);
  if (!ticket) return std::unexpected(ticket.error());
  auto activities = helpdesk::qualitorQuery(hd, *session, sql.activities);
  if (!activities) return std::unexpected(activities.error());
  return chamadoFromAnswers(numero, *ticket, *activities);
}

}  // namespace deskrelay::tickets
