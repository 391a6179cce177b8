// The report as Markdown for the assistant: title, filter line, then either
// "Nenhum dado encontrado." or the totals line and one table row per
// professional. Reals go through printf's "%.1f"/"%.0f" (exact half to
// even); texts are inserted unescaped. Pure; cannot fail.
#ifndef DESKRELAY_CHARGEABILITY_REPORT_FORMAT_H_
#define DESKRELAY_CHARGEABILITY_REPORT_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

#include "chargeability/report.h"
#include "chargeability/tool_args.h"

namespace deskrelay::chargeability {

// The circle that goes before a chargeability percentage.
std::string_view chargeabilityMarker(double chargeability);

std::string chargeabilityMarkdown(const std::vector<ProfissionalChargeability>& result,
                                  const ChargeabilityArgs& args);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_REPORT_FORMAT_H_
