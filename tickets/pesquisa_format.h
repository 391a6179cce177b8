// The Markdown of a search: heading with the count, the filters as the
// assistant sent them, a count per status and one table line per ticket.
// Titles longer than 60 bytes are shortened to whole UTF-8 characters.
#ifndef DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
#define DESKRELAY_TICKETS_PESQUISA_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tickets/tool_args.h"
#include "tickets/pesquisa.h"

namespace deskrelay::tickets {

// `args` in their state after the search (the period already defaulted).
std::string formatPesquisaForLLM(const std::vector<ChamadoResumo>& chamados,
                                 const PesquisaChamadosArgs& args);

// The pieces, for a list written as the rows arrive: the count per status
// in first-appearance order, one ticket's table line (index from 0), and
// the whole text around lines already written.
using StatusCounts = std::vector<std::pair<std::string, int>>;
void countStatus(StatusCounts& counts, std::string_view status);
void appendResumoLinha(std::string& out, size_t index, const ChamadoResumo& c);
std::string formatPesquisaWith(size_t count, const StatusCounts& porStatus,
                               const PesquisaChamadosArgs& args, std::string_view linhas);

// `titulo` when at most 60 bytes; otherwise its longest prefix of whole
// characters within 57 bytes, then "...". A byte that is not valid UTF-8
// counts as a character of its own.
std::string shortTitle(std::string_view titulo);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
