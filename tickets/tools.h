// The two ticket tools as the dispatcher runs them: query, then Markdown.
#ifndef DESKRELAY_TICKETS_TOOLS_H_
#define DESKRELAY_TICKETS_TOOLS_H_

#include <expected>
#include <string>

#include "helpdesk/session.h"
#include "protocol/tool_args.h"

namespace deskrelay::tickets {

// Markdown of one ticket, or the error message (the caller adds its prefix).
std::expected<std::string, std::string> getChamadoTool(const helpdesk::HelpDesk& hd,
                                                       const protocol::GetChamadoArgs& args);

// Markdown of the search; writes the default period into `args`.
std::expected<std::string, std::string> pesquisarChamadosTool(
    const helpdesk::HelpDesk& hd, protocol::PesquisaChamadosArgs& args);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_TOOLS_H_
