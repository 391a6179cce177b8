#include "chargeability/tool.h"

namespace deskrelay::chargeability {

// Placeholder until the report lands.
std::expected<std::string, std::string> relatorioChargeabilityTool(const helpdesk::HelpDesk&,
                                                                   protocol::ChargeabilityArgs&) {
  return std::unexpected("relatorio_chargeability ainda não disponível");
}

}  // namespace deskrelay::chargeability
