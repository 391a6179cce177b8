#include "tickets/tools.h"

#include "tickets/chamado.h"
#include "tickets/chamado_format.h"
#include "tickets/pesquisa.h"
#include "tickets/pesquisa_format.h"

namespace deskrelay::tickets {

std::expected<std::string, std::string> getChamadoTool(const helpdesk::HelpDesk& hd,
                                                       const protocol::GetChamadoArgs& args) {
  auto c = getChamado(hd, args.Numero);
  if (!c) return std::unexpected(c.error());
  return formatChamadoForLLM(*c);
}

std::expected<std::string, std::string> pesquisarChamadosTool(
    const helpdesk::HelpDesk& hd, protocol::PesquisaChamadosArgs& args) {
  auto found = pesquisarChamados(hd, args);
  if (!found) return std::unexpected(found.error());
  return formatPesquisaForLLM(*found, args);
}

}  // namespace deskrelay::tickets
