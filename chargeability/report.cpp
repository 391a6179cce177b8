#include "chargeability/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "chargeability/apportion.h"
#include "chargeability/equipes.h"
#include "chargeability/horas_uteis.h"
#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/values.h"

namespace deskrelay::chargeability {
namespace {

constexpr std::string_view kStatementHead =
    "SELECT\n"
    "  RESPONSAVEL,\n"
    "  DATEPART(DW, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS DW,\n"
    "  DATEPART(HOUR, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS HH,\n"
    "  DATA_INICIO_ACOMPANHAMENTO AS DT_INICIO,\n"
    "  DATA_FIM_ACOMPANHAMENTO AS DT_FIM,\n"
    "  CAST(LEFT(Total_FUNC, 2) AS INT) * 60\n"
    "    + CAST(SUBSTRING(Total_FUNC, 4, 2) AS INT)\n"
    "    + CAST(RIGHT(Total_FUNC, 2) AS FLOAT) / 60 AS MINUTOS\n"
    "FROM QUALITOR.dbo.vw_ORVK_HorasPorChamado\n"
    "WHERE Total_FUNC IS NOT NULL AND Total_FUNC != ''\n"
    "  AND COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA) >= DATEADD(DAY, -";

double round1Of(double x) { return std::round(x * 10) / 10; }

// The exchange ordering (for each i, each later j: swap when Total[j] >
// Total[i]) leaves a row whose Total is NaN where it stands, since no
// comparison with it holds, and sorts the others descending among the
// remaining places; ties have no fixed order. Same outcome in O(n log n).
void ordenarPorTotal(std::vector<ProfissionalChargeability>& rows) {
  std::vector<size_t> places;
  std::vector<ProfissionalChargeability> sortable;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!std::isnan(rows[i].Total)) {
      places.push_back(i);
      sortable.push_back(std::move(rows[i]));
    }
  }
  std::stable_sort(sortable.begin(), sortable.end(),
                   [](const auto& a, const auto& b) { return a.Total > b.Total; });
  for (size_t k = 0; k < places.size(); ++k) rows[places[k]] = std::move(sortable[k]);
}

}  // namespace

std::vector<std::string> atendentesDoFiltro(const ChargeabilityArgs& args) {
  if (!args.Atendente.empty()) return helpdesk::splitList(args.Atendente);
  std::vector<std::string> names;
  if (!args.Equipe.empty()) {
    const EquipeMap& table = equipeMembros();
    for (const std::string& key : helpdesk::splitList(args.Equipe)) {
      auto it = table.find(key);
      if (it != table.end()) names.insert(names.end(), it->second.begin(), it->second.end());
    }
  }
  return names;
}

std::string buildChargeabilityQuery(const ChargeabilityArgs& args) {
  std::string sql(kStatementHead);
  // Written as given: a period beyond the server's calendar is the server's
  // to refuse, and its fault comes back as the query's error.
  sql += std::to_string(args.Dias);
  sql += ", GETDATE())";
  if (!args.Fila.empty()) {
    sql += "\n  AND EQUIPE IN (";
    sql += helpdesk::quotedList(args.Fila);
    sql += ")";
  }
  const std::vector<std::string> names = atendentesDoFiltro(args);
  if (!names.empty()) {
    sql += "\n  AND RESPONSAVEL IN (";
    sql += helpdesk::quoteNames(names);
    sql += ")";
  }
  return sql;
}

namespace {

// The fields a row is read for, in the order of LinhaCampos' members.
constexpr std::string_view kCampos[] = {"responsavel", "dt_inicio", "dt_fim", "minutos"};
constexpr size_t kNumCampos = std::size(kCampos);

// One row's field values; the storage is reused from row to row so that a
// stream of rows allocates nothing once the strings have grown.
struct LinhaCampos {
  std::array<std::string_view, kNumCampos> v;
  std::array<std::string, kNumCampos> storage;  // values that needed decoding
};

const helpdesk::FieldPicker& camposPicker() {
  static const helpdesk::FieldPicker picker(kCampos);
  return picker;
}

void acumularCom(std::string_view block, Acumuladores& acc, LinhaCampos& campos) {
  camposPicker().pick(block, campos.v, campos.storage);
  const std::string_view nome = campos.v[0];
  if (nome.empty()) return;
  const double minutos = helpdesk::parseFloat(campos.v[3]);
  auto it = acc.find(nome);
  if (it == acc.end()) it = acc.emplace(std::string(nome), TotaisProfissional{}).first;
  TotaisProfissional& t = it->second;
  ++t.registros;
  const NormalExtra ne = calcNormalExtra(campos.v[1], campos.v[2], minutos);
  t.normais += ne.normal;
  t.extra += ne.extra;
}

}  // namespace

void acumularLinha(std::string_view block, Acumuladores& acc) {
  LinhaCampos campos;
  acumularCom(block, acc, campos);
}

std::vector<ProfissionalChargeability> montarLinhas(const Acumuladores& acc, double horasUteis) {
  std::vector<ProfissionalChargeability> rows;
  rows.reserve(acc.size());
  for (const auto& [nome, t] : acc) {
    const double totalHoras = (t.normais + t.extra) / 60;
    ProfissionalChargeability r;
    r.Nome = nome;
    r.Registros = t.registros;
    r.HorasNormais = round1Of(t.normais / 60);
    r.HorasExtra = round1Of(t.extra / 60);
    r.Total = round1Of(totalHoras);
    r.HorasUteis = horasUteis;
    r.Chargeability = horasUteis > 0 ? std::round((totalHoras / horasUteis) * 1000) / 10 : 0.0;
    rows.push_back(std::move(r));
  }
  ordenarPorTotal(rows);
  return rows;
}

std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeabilityCom(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args,
    const HorasUteisFn& horasUteis) {
  auto session = helpdesk::qualitorLogin(hd);
  if (!session) return std::unexpected(session.error());
  if (args.Dias <= 0) args.Dias = 30;

  // Rows count only once the result element has closed, so they are folded
  // into tentative accumulators.
  Acumuladores acc;
  const std::string sql = buildChargeabilityQuery(args);
  LinhaCampos campos;
  helpdesk::RowStream rows(
      [&acc, &campos](std::string_view block) { acumularCom(block, acc, campos); });
  const auto sent = helpdesk::qualitorQuery(hd, *session, sql,
                                            [&rows](std::string_view chunk) { rows.feed(chunk); });
  if (!sent) return std::unexpected(sent.error());
  if (!rows.complete()) acc.clear();

  return montarLinhas(acc, horasUteis(args.Dias));
}

std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeability(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args) {
  return relatorioChargeabilityCom(hd, args, calcularHorasUteis);
}

}  // namespace deskrelay::chargeability
