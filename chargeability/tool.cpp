#include "chargeability/tool.h"

#include "chargeability/report.h"
#include "chargeability/report_format.h"

namespace deskrelay::chargeability {

std::expected<std::string, std::string> relatorioChargeabilityTool(
    const helpdesk::HelpDesk& hd, protocol::ChargeabilityArgs& args) {
  auto rows = relatorioChargeability(hd, args);
  if (!rows) return std::unexpected(rows.error());
  return formatChargeabilityForLLM(*rows, args);
}

}  // namespace deskrelay::chargeability
