// The chargeability report as a tool, declared once in its table (catalogue
// texts, arguments, error prefix, handler) and made into the registry's Tool
// from it.
#ifndef DESKRELAY_CHARGEABILITY_TOOL_H_
#define DESKRELAY_CHARGEABILITY_TOOL_H_

#include "chargeability/tool_args.h"
#include "tools/registry.h"
#include "tools/table.h"

namespace deskrelay::chargeability {

// relatorio_chargeability: hours per professional inside and outside
// business hours.
const tools::ToolTable<ChargeabilityArgs>& relatorioChargeabilityTable();
tools::Tool relatorioChargeabilityTool();

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_TOOL_H_
