// The Markdown that the assistant reads for one ticket: a fixed head, then
// the description, symptom, solution and activity sections when they have
// something to show. Values are inserted unescaped.
#ifndef DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
#define DESKRELAY_TICKETS_CHAMADO_FORMAT_H_

#include <string>

#include "tickets/chamado.h"

namespace deskrelay::tickets {

std::string formatChamadoForLLM(const ChamadoResult& c);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
