// The seam between the dispatcher and the tools. Each entry runs one tool to
// the end (query and formatting) and gives back its Markdown, or the error
// message that the dispatcher puts behind the tool's Portuguese prefix.
// The search and the report may write their default period into the record.
// main.cpp fills the seam; tests fill it with stand-ins.
#ifndef DESKRELAY_PROTOCOL_TOOL_SEAM_H_
#define DESKRELAY_PROTOCOL_TOOL_SEAM_H_

#include <expected>
#include <functional>
#include <string>

#include "protocol/tool_args.h"

namespace deskrelay::protocol {

using ToolOutcome = std::expected<std::string, std::string>;

struct ToolSeam {
  std::function<ToolOutcome(const GetChamadoArgs&)> getChamado;
  std::function<ToolOutcome(PesquisaChamadosArgs&)> pesquisarChamados;
  std::function<ToolOutcome(ChargeabilityArgs&)> relatorioChargeability;
};

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_TOOL_SEAM_H_
