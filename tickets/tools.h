// The two ticket tools, each declared once in its table (catalogue texts,
// arguments, error prefix, handler) and made into the registry's Tool from
// it.
#ifndef DESKRELAY_TICKETS_TOOLS_H_
#define DESKRELAY_TICKETS_TOOLS_H_

#include "tickets/tool_args.h"
#include "tools/registry.h"
#include "tools/table.h"

namespace deskrelay::tickets {

// get_chamado: one ticket with its activities. An empty number never reaches
// the help desk.
const tools::ToolTable<GetChamadoArgs>& getChamadoTable();
tools::Tool getChamadoTool();

// pesquisar_chamados: recent tickets by optional filters.
const tools::ToolTable<PesquisaChamadosArgs>& pesquisarChamadosTable();
tools::Tool pesquisarChamadosTool();

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_TOOLS_H_
