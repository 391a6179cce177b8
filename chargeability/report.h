// The chargeability report: one statement over the hours view, the answer
// consumed as a stream (each row apportioned and folded into per-name
// accumulators as it arrives, nothing of the answer kept), then one row per
// professional ordered by total hours, greatest first.
#ifndef DESKRELAY_CHARGEABILITY_REPORT_H_
#define DESKRELAY_CHARGEABILITY_REPORT_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "helpdesk/session.h"
#include "chargeability/tool_args.h"

namespace deskrelay::chargeability {

struct TotaisProfissional {
  int64_t registros = 0;
  double normais = 0;  // minutes
  double extra = 0;    // minutes
};

struct ProfissionalChargeability {
  std::string Nome;
  int64_t Registros = 0;
  double HorasNormais = 0;
  double HorasExtra = 0;
  double Total = 0;
  double HorasUteis = 0;
  double Chargeability = 0;
};

// Names the report is limited to: atendente's items, else the members of
// the known equipe keys (in order, repeats kept), else none (no limit).
std::vector<std::string> filterAtendentes(const ChargeabilityArgs& args);

// The statement for `args`, whose Dias is already the effective period.
std::string buildChargeabilityQuery(const ChargeabilityArgs& args);

// Accumulators keyed by the exact name; no order.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Accumulators =
    std::unordered_map<std::string, TotaisProfissional, NameHash, std::equal_to<>>;


// Report rows from the accumulators, greatest Total first.
std::vector<ProfissionalChargeability> buildRows(const Accumulators& acc, double horasUteis);

using HorasUteisFn = std::function<double(int64_t dias)>;

// The report with the business hours taken from `horasUteis`.
std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeabilityWith(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args, const HorasUteisFn& horasUteis);

// Logs in first (on failure `args` is left untouched), then writes the
// effective period (30 for Dias <= 0) into `args`. Errors of the login and
// of the query come back unchanged.
std::expected<std::vector<ProfissionalChargeability>, std::string> relatorioChargeability(
    const helpdesk::HelpDesk& hd, ChargeabilityArgs& args);

// The report as Markdown (report_format.h), or the help desk's error message
// (no prefix); writes the effective period into `args` as above.
std::expected<std::string, std::string> relatorioChargeabilityMarkdown(const helpdesk::HelpDesk& hd,
                                                                       ChargeabilityArgs& args);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_REPORT_H_
