// The chargeability report as the dispatcher runs it: query, then Markdown.
#ifndef DESKRELAY_CHARGEABILITY_TOOL_H_
#define DESKRELAY_CHARGEABILITY_TOOL_H_

#include <expected>
#include <string>

#include "helpdesk/session.h"
#include "protocol/tool_args.h"

namespace deskrelay::chargeability {

// Markdown of the report, or the error message; writes the default period
// into `args`.
std::expected<std::string, std::string> relatorioChargeabilityTool(
    const helpdesk::HelpDesk& hd, protocol::ChargeabilityArgs& args);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_TOOL_H_
