// The Markdown of a search: heading with the count, the filters as the
// assistant sent them, a count per status and one table line per ticket.
// The table lines are written one by one as the rows arrive, then the text
// around them. Titles longer than 60 bytes are shortened to whole UTF-8
// characters.
#ifndef DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
#define DESKRELAY_TICKETS_PESQUISA_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tickets/tool_args.h"

namespace deskrelay::tickets {

// One ticket as its table line shows it.
struct ChamadoResumo {
  std::string Numero;
  std::string Titulo;  // as read: the line shows its shortTitle
  std::string Cliente;
  std::string Status;
  std::string Prioridade;
  std::string Atendente;
  std::string DataAbertura;  // day/month/year hours:minutes
  std::string IdadeDias;     // whole days since opening, as the server counts them
};

// The count per status, in first-appearance order (which keeps the summary
// stable from call to call).
using StatusCounts = std::vector<std::pair<std::string, int>>;
void countStatus(StatusCounts& counts, std::string_view status);

// Table line `index` (from 0), appended to the lines in `out`.
void appendResumoMarkdown(std::string& out, size_t index, const ChamadoResumo& c);

// The whole text around `count` lines already written (`linhas`); `args`
// in their state after the search (the period already defaulted).
std::string formatPesquisaMarkdown(size_t count, const StatusCounts& porStatus,
                                   const PesquisaChamadosArgs& args, std::string_view linhas);

// `titulo` when at most 60 bytes; otherwise its longest prefix of whole
// characters within 57 bytes, then "...". A byte that is not valid UTF-8
// counts as a character of its own.
std::string shortTitle(std::string_view titulo);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_PESQUISA_FORMAT_H_
