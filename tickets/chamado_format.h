// The Markdown that the assistant reads for one ticket: a fixed head, then
// the description, symptom, solution and activity sections when they have
// something to show. Values are inserted unescaped.
#ifndef DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
#define DESKRELAY_TICKETS_CHAMADO_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "tickets/chamado.h"

namespace deskrelay::tickets {

std::string formatChamadoForLLM(const ChamadoResult& c);

// The pieces, for a list written as the rows arrive: one activity's entry
// (index from 0), and the whole text around entries already written
// (`atividades`, empty for none; c.Atividades is not read).
void appendAtividade(std::string& out, size_t index, const Atividade& a);
std::string formatChamadoWith(const ChamadoResult& c, std::string_view atividades);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_CHAMADO_FORMAT_H_
