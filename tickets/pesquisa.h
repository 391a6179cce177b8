// The ticket search: one statement over the recent tickets with the optional
// filters, newest first, at most 200 rows, written as Markdown
// (pesquisa_format.h) while the answer arrives. Building the statement is
// pure, so that it can be checked without a service.
#ifndef DESKRELAY_TICKETS_PESQUISA_H_
#define DESKRELAY_TICKETS_PESQUISA_H_

#include <cstdint>
#include <expected>
#include <string>

#include "helpdesk/session.h"
#include "tickets/tool_args.h"

namespace deskrelay::tickets {

inline constexpr int64_t kDiasPadrao = 7;

// The statement for `args` as they stand; `Dias` is used as given.
std::string buildPesquisaStatement(const PesquisaChamadosArgs& args);

// Logs in (on failure `args` is untouched), replaces a `Dias` of 0 or less
// by kDiasPadrao in `args`, sends the statement and gives the search's
// Markdown, each row's table line written as the row arrives. No row is no
// error; rows count only once their result element has closed. Login and
// query errors come back unchanged.
std::expected<std::string, std::string> pesquisarChamadosMarkdown(const helpdesk::HelpDesk& hd,
                                                                  PesquisaChamadosArgs& args);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_PESQUISA_H_
