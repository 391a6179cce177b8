// The chargeability report as a tool: its registration (name, title,
// description, schema, the run that decodes the arguments) and the handler
// behind it (query, then Markdown).
#ifndef DESKRELAY_CHARGEABILITY_TOOL_H_
#define DESKRELAY_CHARGEABILITY_TOOL_H_

#include <expected>
#include <optional>
#include <string>

#include "chargeability/tool_args.h"
#include "helpdesk/session.h"
#include "tools/registry.h"

namespace deskrelay::chargeability {

// relatorio_chargeability: hours per professional inside and outside
// business hours.
tools::Tool relatorioChargeabilityTool();

// Lenient decoding: a member of the wrong type is skipped, and anything but
// an object leaves every field empty.
ChargeabilityArgs decodeChargeabilityArgs(const std::optional<std::string>& arguments);

// Markdown of the report, or the help desk's error message (no prefix);
// writes the default period into `args`.
std::expected<std::string, std::string> relatorioChargeabilityMarkdown(const helpdesk::HelpDesk& hd,
                                                                       ChargeabilityArgs& args);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_TOOL_H_
