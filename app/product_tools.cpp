/*
 * Builds a fresh registry on each call; the order of registration is the order in which the help
 * lists the tools.
 */
#include "app/product_tools.h"

#include "chargeability/tool.h"
#include "tickets/tools.h"

namespace deskrelay::app {

tools::Registry productTools() {
  tools::Registry registry;
  registry.add(tickets::getChamadoTool());
  registry.add(tickets::pesquisarChamadosTool());
  registry.add(chargeability::relatorioChargeabilityTool());
  return registry;
}

}  // namespace deskrelay::app
