// The two ticket tools: their registrations (name, title, description,
// schema, the run that decodes the arguments), and the handlers behind them
// (query, then Markdown).
#ifndef DESKRELAY_TICKETS_TOOLS_H_
#define DESKRELAY_TICKETS_TOOLS_H_

#include <expected>
#include <optional>
#include <string>

#include "helpdesk/session.h"
#include "tools/registry.h"
#include "tickets/tool_args.h"

namespace deskrelay::tickets {

// get_chamado: one ticket with its activities. An empty number never reaches
// the help desk.
tools::Tool getChamadoTool();

// pesquisar_chamados: recent tickets by optional filters.
tools::Tool pesquisarChamadosTool();

// Lenient decoding: a member of the wrong type is skipped, and anything but
// an object (absent, null, a text...) leaves every field empty.
GetChamadoArgs decodeGetChamadoArgs(const std::optional<std::string>& arguments);
PesquisaChamadosArgs decodePesquisaChamadosArgs(const std::optional<std::string>& arguments);

// Markdown of one ticket, or the help desk's error message (no prefix).
std::expected<std::string, std::string> getChamadoMarkdown(const helpdesk::HelpDesk& hd,
                                                           const GetChamadoArgs& args);

// Markdown of the search; writes the default period into `args`.
std::expected<std::string, std::string> pesquisarChamadosMarkdown(const helpdesk::HelpDesk& hd,
                                                                  PesquisaChamadosArgs& args);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_TOOLS_H_
