/*
 * Turns finished report rows into one Markdown string: filter line, summed totals, then a table in
 * the order the rows arrive, with no sorting here.
 */
#include "chargeability/report_format.h"

#include <cinttypes>

#include "text/format.h"

namespace deskrelay::chargeability {

using text::appendf;

// Thresholds are tested from the top, so the first match wins; NaN fails them all and gets red.
// buildRows has already rounded the value: a ratio of 0.7996 becomes 80.0 and shows green.
std::string_view chargeabilityMarker(double chargeability) {
  if (chargeability >= 100) return "🔵";
  if (chargeability >= 80) return "🟢";
  if (chargeability >= 50) return "🟡";
  return "🔴";
}

std::string chargeabilityMarkdown(const std::vector<ProfissionalChargeability>& result,
                                  const ChargeabilityArgs& args) {
  std::string md = "# Relatório de Chargeability\n\n**Filtros:** ";
  // Dias is printed as it stands, so the caller must already have replaced zero or less with 30.
  appendf(md, "Período: %" PRId64 " dias", args.Dias);
  if (!args.Equipe.empty()) md += " | Equipe: " + args.Equipe;
  if (!args.Atendente.empty()) md += " | Atendente: " + args.Atendente;
  if (!args.Fila.empty()) md += " | Fila: " + args.Fila;
  // buildRows gives every row the same HorasUteis, so the first speaks for all.
  appendf(md, " | Base: %.0fh úteis (8h/dia, seg-sex)\n\n",
          result.empty() ? 0.0 : result.front().HorasUteis);
  if (result.empty()) {
    md += "Nenhum dado encontrado.\n";
    return md;
  }

  int64_t registros = 0;
  double normais = 0, extra = 0, total = 0;
  // Adds the rows' rounded hours, not the raw minutes.
  for (const auto& r : result) {
    registros += r.Registros;
    normais += r.HorasNormais;
    extra += r.HorasExtra;
    total += r.Total;
  }
  appendf(md, "**Totais:** %" PRId64 " registros | %.1fh normais | %.1fh extra | **%.1fh total**\n\n",
          registros, normais, extra, total);
  md += "| Profissional | Registros | Horas Normais | Horas Extra | Total | Chargeability |\n"
        "|---|---|---|---|---|---|\n";
  for (const auto& r : result) {
    md += "| " + r.Nome;
    appendf(md, " | %" PRId64 " | %.1fh | %.1fh | **%.1fh** | ", r.Registros, r.HorasNormais,
            r.HorasExtra, r.Total);
    md += chargeabilityMarker(r.Chargeability);
    appendf(md, " %.1f%% |\n", r.Chargeability);
  }
  return md;
}

}  // namespace deskrelay::chargeability
