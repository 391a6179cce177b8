// The Markdown of a search: heading with the count, the filters as the
// assistant sent them, a count per status and one table line per ticket.
// Titles longer than 60 bytes are shortened to whole UTF-8 characters.
#ifndef DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
#define DESKRELAY_TICKETS_PESQUISA_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

#include "tickets/tool_args.h"
#include "tickets/pesquisa.h"

namespace deskrelay::tickets {

// `args` in their state after the search (the period already defaulted).
std::string formatPesquisaForLLM(const std::vector<ChamadoResumo>& chamados,
                                 const PesquisaChamadosArgs& args);

// `titulo` when at most 60 bytes; otherwise its longest prefix of whole
// characters within 57 bytes, then "...". A byte that is not valid UTF-8
// counts as a character of its own.
std::string shortTitle(std::string_view titulo);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
