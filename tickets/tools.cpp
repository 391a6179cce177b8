#include "tickets/tools.h"

namespace deskrelay::tickets {

// Placeholders until the ticket tools land.
std::expected<std::string, std::string> getChamadoTool(const helpdesk::HelpDesk&,
                                                       const protocol::GetChamadoArgs&) {
  return std::unexpected("get_chamado ainda não disponível");
}

std::expected<std::string, std::string> pesquisarChamadosTool(const helpdesk::HelpDesk&,
                                                              protocol::PesquisaChamadosArgs&) {
  return std::unexpected("pesquisar_chamados ainda não disponível");
}

}  // namespace deskrelay::tickets
