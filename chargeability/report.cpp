#include "chargeability/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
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

// The fields a row is read for, in the order acumularCampos reads them.
constexpr std::string_view kCampos[] = {"responsavel", "dt_inicio", "dt_fim", "minutos"};
constexpr size_t kNumCampos = std::size(kCampos);

const helpdesk::FieldPicker& camposPicker() {
  static const helpdesk::FieldPicker picker(kCampos);
  return picker;
}

// The accumulator of each name met so far, found without hashing the whole
// name again: a small table indexed by the name's length and outer bytes,
// each entry checked against the name in full. Elements of an unordered_map
// stay where they are when it rehashes, so the pointers stay good; the map
// itself, and so the order it is read in, is what it would be without this.
class NameCache {
 public:
  TotaisProfissional& find(Acumuladores& acc, std::string_view nome) {
    Entry& e = slots_[slotOf(nome)];
    if (e.totals && e.name == nome) return *e.totals;
    auto it = acc.find(nome);
    if (it == acc.end()) it = acc.emplace(std::string(nome), TotaisProfissional{}).first;
    e = {it->first, &it->second};
    return it->second;
  }

 private:
  struct Entry {
    std::string_view name;  // the map's own key
    TotaisProfissional* totals = nullptr;
  };
  static size_t slotOf(std::string_view s) {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, s.data(), std::min<size_t>(8, s.size()));
    if (s.size() > 8) std::memcpy(&b, s.data() + s.size() - std::min<size_t>(8, s.size() - 8), std::min<size_t>(8, s.size() - 8));
    const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ s.size();
    return static_cast<size_t>(h >> (64 - kBits));
  }
  static constexpr int kBits = 8;
  std::array<Entry, size_t{1} << kBits> slots_{};
};

// One row's values, in the order of kCampos.
void acumularCampos(std::span<const std::string_view> v, Acumuladores& acc, NameCache& cache) {
  const std::string_view nome = v[0];
  if (nome.empty()) return;
  const double minutos = helpdesk::parseFloat(v[3]);
  TotaisProfissional& t = cache.find(acc, nome);
  ++t.registros;
  const NormalExtra ne = calcNormalExtra(v[1], v[2], minutos);
  t.normais += ne.normal;
  t.extra += ne.extra;
}

}  // namespace

void acumularLinha(std::string_view block, Acumuladores& acc) {
  std::array<std::string_view, kNumCampos> v;
  std::array<std::string, kNumCampos> storage;
  camposPicker().pick(block, v, storage);
  NameCache cache;
  acumularCampos(v, acc, cache);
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
  NameCache cache;
  helpdesk::RowStream rows(kCampos, [&acc, &cache](std::span<const std::string_view> v) {
    acumularCampos(v, acc, cache);
  });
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
