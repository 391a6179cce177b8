// The two ticket tools: their registrations (name, title, description,
// schema, the run that decodes the arguments), and the handlers behind them
// (query, then Markdown).
#ifndef DESKRELAY_TICKETS_TOOLS_H_
#define DESKRELAY_TICKETS_TOOLS_H_

#include <expected>
#include <optional>
#include <string>

#include "helpdesk/session.h"
#include "protocol/registry.h"
#include "tickets/tool_args.h"

namespace deskrelay::tickets {

// get_chamado: one ticket with its activities. An empty number never reaches
// the help desk.
protocol::Tool getChamadoTool();

// pesquisar_chamados: recent tickets by optional filters.
protocol::Tool pesquisarChamadosTool();

// Lenient decoding: a member of the wrong type is skipped, and anything but
// an object (absent, null, a text...) leaves every field empty.
GetChamadoArgs decodeGetChamadoArgs(const std::optional<std::string>& arguments);
PesquisaChamadosArgs decodePesquisaChamadosArgs(const std::optional<std::string>& arguments);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_TOOLS_H_
