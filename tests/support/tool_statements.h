// The SQL statements of the three tools, from deskrelay's own builders, so
// that the tests run against the simulator send the very text deskrelay
// sends. Test-side, so that the simulator itself neither includes nor links
// any of the tools.
#ifndef DESKRELAY_TESTS_SUPPORT_TOOL_STATEMENTS_H_
#define DESKRELAY_TESTS_SUPPORT_TOOL_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "chargeability/report.h"
#include "chargeability/tool_args.h"
#include "helpdesk/quoting.h"
#include "tickets/chamado.h"
#include "tickets/pesquisa.h"
#include "tickets/tool_args.h"

namespace deskrelay::testing::toolsql {

inline std::string safe(std::string_view s) { return helpdesk::safeSQLString(s); }

// get_chamado: the ticket statement and the activities statement.
inline std::string ticketStatement(std::string_view numero) {
  return tickets::buildChamadoStatements(numero).ticket;
}
inline std::string activitiesStatement(std::string_view numero) {
  return tickets::buildChamadoStatements(numero).activities;
}

// pesquisar_chamados, with the tool's default period for dias <= 0.
struct Search {
  std::string cliente = {}, fila = {}, atendente = {}, tipo = {}, categoria = {}, status = {}, busca = {};
  long long dias = 0;
};
inline std::string searchStatement(const Search& a) {
  tickets::PesquisaChamadosArgs args{a.cliente, a.fila, a.atendente, a.tipo, a.categoria,
                                      a.dias <= 0 ? 7 : a.dias, a.status, a.busca};
  return tickets::buildPesquisaStatement(args);
}

// relatorio_chargeability limited to `names` (none: no limit), with the
// tool's default period for dias <= 0.
inline std::string reportStatement(long long dias, std::string_view fila,
                                   const std::vector<std::string>& names) {
  chargeability::ChargeabilityArgs args;
  for (size_t i = 0; i < names.size(); ++i) args.Atendente += (i ? "," : "") + names[i];
  args.Fila = std::string(fila);
  args.Dias = dias <= 0 ? 30 : dias;
  return chargeability::buildChargeabilityQuery(args);
}

}  // namespace deskrelay::testing::toolsql

#endif  // DESKRELAY_TESTS_SUPPORT_TOOL_STATEMENTS_H_
