#include "chargeability/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "chargeability/apportion.h"
#include "chargeability/horas_uteis.h"
#include "chargeability/name_slots.h"
#include "chargeability/report_format.h"
#include "chargeability/report_stream.h"
#include "chargeability/team_roster.h"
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

// The apportioning's rounding: the figures of a row round as its parts did.
double round1Of(double x) { return round1(x); }

// The exchange ordering (for each i, each later j: swap when Total[j] >
// Total[i]) leaves a row whose Total is NaN where it stands, since no
// comparison with it holds, and sorts the others descending among the
// remaining places; ties have no fixed order. Same outcome in O(n log n).
void sortByTotal(std::vector<ProfissionalChargeability>& rows) {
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

std::vector<std::string> filterAtendentes(const ChargeabilityArgs& args) {
  if (!args.Atendente.empty()) return helpdesk::splitList(args.Atendente);
  std::vector<std::string> names;
  if (!args.Equipe.empty()) {
    for (const std::string& key : helpdesk::splitList(args.Equipe)) {
      if (const TeamRoster* team = findTeam(key)) {
        names.insert(names.end(), team->members.begin(), team->members.end());
      }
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
  const std::vector<std::string> names = filterAtendentes(args);
  if (!names.empty()) {
    sql += "\n  AND RESPONSAVEL IN (";
    sql += helpdesk::quoteNames(names);
    sql += ")";
  }
  return sql;
}

void addFields(std::span<const std::string_view> v, Accumulators& acc, NameCache& cache) {
  const std::string_view nome = v[0];
  if (nome.empty()) return;
  const double minutos = helpdesk::parseFloat(v[3]);
  TotaisProfissional& t = cache.find(acc, nome);
  ++t.registros;
  const NormalExtra ne = calcNormalExtra(v[1], v[2], minutos);
  t.normais += ne.normal;
  t.extra += ne.extra;
}

namespace {

}  // namespace

std::vector<ProfissionalChargeability> buildRows(const Accumulators& acc, double horasUteis) {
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
  sortByTotal(rows);
  return rows;
}

std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeabilityWith(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args,
    const HorasUteisFn& horasUteis) {
  // Rows count only once the result element has closed, so they are folded
  // into tentative accumulators.
  ReportStream rows;
  const helpdesk::Query query{[&] {
                                if (args.Dias <= 0) args.Dias = 30;
                                return buildChargeabilityQuery(args);
                              },
                              [&rows](std::string_view chunk) { rows.feed(chunk); }};
  const auto sent = helpdesk::loginAndQuery(hd, std::span(&query, 1));
  if (!sent) return std::unexpected(sent.error());
  Accumulators acc;
  if (!rows.finish(acc)) acc.clear();

  return buildRows(acc, horasUteis(args.Dias));
}

std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeability(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args) {
  return relatorioChargeabilityWith(hd, args, businessHours);
}

std::expected<std::string, std::string> relatorioChargeabilityMarkdown(const helpdesk::HelpDesk& hd,
                                                                       ChargeabilityArgs& args) {
  auto rows = relatorioChargeability(hd, args);
  if (!rows) return std::unexpected(rows.error());
  return chargeabilityMarkdown(*rows, args);
}

}  // namespace deskrelay::chargeability
