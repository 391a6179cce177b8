// One ticket with all its activities, read through two statements on one
// session and written as Markdown (chamado_format.h) while the answers
// arrive. The statement texts are pure functions so that they can be
// checked without a service. The number is quoted (single quotes doubled)
// and otherwise sent as given.
#ifndef DESKRELAY_TICKETS_CHAMADO_H_
#define DESKRELAY_TICKETS_CHAMADO_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/session.h"

namespace deskrelay::tickets {

struct ChamadoStatements {
  std::string ticket;
  std::string activities;
};

// Both statements for `numero`, quoted once.
ChamadoStatements buildChamadoStatements(std::string_view numero);

// The texts of `ss` that have at least one byte, in order.
std::vector<std::string> filterEmpty(const std::vector<std::string>& ss);

// Logs in, sends both statements (the second even when the ticket has no
// row), and gives the ticket's Markdown: its fields from the ticket
// answer's first row, and one entry per activity row, written as the row
// arrives. Error "chamado %s não encontrado" (with `numero` as given) when
// the ticket answer holds no row; login and query errors come back
// unchanged. Rows count only once their result element has closed.
std::expected<std::string, std::string> getChamadoMarkdown(const helpdesk::HelpDesk& hd,
                                                           std::string_view numero);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_CHAMADO_H_
