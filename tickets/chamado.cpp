#include "tickets/chamado.h"

#include <cmath>
#include <optional>
#include <span>

#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/values.h"
#include "tickets/chamado_format.h"
#include "text/format.h"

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

namespace {

// The activity fields, in the order atividade() reads them.
constexpr std::string_view kAtividadeCampos[] = {
    "dtinicioacompanhamento", "dtterminoacompanhamento", "nrduracao",
    "responsavel",            "dsacompanhamento",        "dtacompanhamento"};

// Both answers read row by row as they arrive: the ticket's first row is
// kept, and each activity's entry is written to the list at once, so no
// whole body and no record of an activity is held.
class ChamadoReader {
 public:
  ChamadoReader()
      : ticket_([this](std::string_view block) {
          if (!first_) first_ = helpdesk::extractAllFields(block);
        }),
        activities_(kAtividadeCampos,
                    [this](std::span<const std::string_view> v) { atividade(v); }) {}

  void feedTicket(std::string_view chunk) { ticket_.feed(chunk); }
  void feedActivities(std::string_view chunk) { activities_.feed(chunk); }

  std::expected<std::string, std::string> markdown(std::string_view numero) {
    // Rows count only once their result element has closed.
    if (!ticket_.complete() || !first_) {
      return std::unexpected("chamado " + std::string(numero) + " não encontrado");
    }
    if (!activities_.complete()) {
      list_.clear();
      count_ = 0;
      minutes_ = 0;
    }
    return formatChamadoMarkdown(chamado(*first_), list_);
  }

 private:
  void atividade(std::span<const std::string_view> v) {
    const std::string_view inicio = v[0], fim = v[1];
    const double horas = helpdesk::parseFloat(v[2]);
    // Every duration counts, negative ones included: the total mirrors the log.
    minutes_ += horas * 60;

    Atividade a;
    a.Responsavel = str(v[3]);
    a.Descricao = str(v[4]);
    a.Data = helpdesk::formatDateBR(inicio.empty() ? v[5] : inicio);
    a.HoraInicio = hourMinute(inicio);
    a.HoraFim = hourMinute(fim);
    if (horas > 0) {
      text::appendf(a.Tempo, "%.1fh", horas);
    } else {
      a.Tempo = "-";
    }
    appendAtividadeMarkdown(list_, count_, a);
    ++count_;
  }

  Chamado chamado(const helpdesk::FieldMap& f) const {
    Chamado c;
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
    // Cut toward zero, never rounded: 45 minutes show as 0.7h. The cut goes
    // through a whole number, which has no sign of its own at zero: "+ 0.0"
    // turns trunc's -0.0 into 0.0, so a total just below zero shows as 0.0h.
    c.TotalHoras = (std::trunc(minutes_ / 60 * 10) + 0.0) / 10;
    c.TotalAtividades = static_cast<int64_t>(count_);
    return c;
  }

  helpdesk::RowReader ticket_;
  helpdesk::RowStream activities_;
  std::optional<helpdesk::FieldMap> first_;
  std::string list_;
  size_t count_ = 0;
  double minutes_ = 0;
};

}  // namespace

std::expected<std::string, std::string> getChamadoMarkdown(const helpdesk::HelpDesk& hd,
                                                           std::string_view numero) {
  ChamadoReader reader;
  const ChamadoStatements sql = buildChamadoStatements(numero);
  // Both go out even when the ticket has no row, as ever.
  const helpdesk::Query queries[] = {
      {[&] { return sql.ticket; }, [&](std::string_view c) { reader.feedTicket(c); }},
      {[&] { return sql.activities; }, [&](std::string_view c) { reader.feedActivities(c); }},
  };
  if (auto sent = helpdesk::loginAndQuery(hd, queries); !sent) return std::unexpected(sent.error());
  return reader.markdown(numero);
}

}  // namespace deskrelay::tickets
