// Registration and handler of relatorio_chargeability.
#include "chargeability/tool.h"

#include <array>

#include "chargeability/report.h"
#include "chargeability/report_format.h"
#include "tools/tool_support.h"

namespace deskrelay::chargeability {

ChargeabilityArgs decodeChargeabilityArgs(const std::optional<std::string>& arguments) {
  namespace json = protocol::json;
  ChargeabilityArgs a;
  tools::bindArguments(arguments, std::array{
                                         json::textField("equipe", a.Equipe),
                                         json::textField("atendente", a.Atendente),
                                         json::textField("fila", a.Fila),
                                         json::int64Field("dias", a.Dias),
                                     });
  return a;
}

std::expected<std::string, std::string> relatorioChargeabilityMarkdown(const helpdesk::HelpDesk& hd,
                                                                       ChargeabilityArgs& args) {
  auto rows = relatorioChargeability(hd, args);
  if (!rows) return std::unexpected(rows.error());
  return formatChargeabilityForLLM(*rows, args);
}

tools::Tool relatorioChargeabilityTool() {
  return {
      .name = "relatorio_chargeability",
      .title = "Relatório de chargeability",
      .summary = "hours per professional, inside and outside business hours",
      .description =
          "Gera relatório de chargeability (aproveitamento de horas) por profissional. Mostra "
          "horas normais (09:00-18:00 seg-sex), horas extra (fora do horário ou fins de semana), "
          "total e percentual de chargeability baseado nas horas úteis do período. Pode filtrar "
          "por equipe (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS), por atendente específico ou "
          "por fila do Qualitor.",
      .inputSchema = tools::objectSchema({
          {"atendente", "string",
           "Nome do profissional específico (ex: 'Zilmarino'). Múltiplos separados por vírgula. "
           "Tem prioridade sobre equipe. Padrão: todos."},
          {"dias", "integer",
           "Quantidade de dias para o relatório (ex: 7, 15, 30, 60, 90). Padrão: 30 dias."},
          {"equipe", "string",
           "Nome da equipe para filtrar (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS). Múltiplas "
           "separadas por vírgula. Filtra pelos membros da equipe. Padrão: todos."},
          {"fila", "string",
           "Fila do Qualitor para filtrar os apontamentos (ex: 'TORVIN - REDES', 'TORVIN - "
           "CLOUD'). Múltiplas separadas por vírgula. Padrão: todas."},
      }),
      .run = [](const std::optional<std::string>& arguments,
                helpdesk::Connector& connector) -> tools::ToolOutcome {
        ChargeabilityArgs args = decodeChargeabilityArgs(arguments);
        return tools::withErrorPrefix("Erro ao gerar relatório: ", [&] {
          return tools::withHelpDesk(connector, [&](const helpdesk::HelpDesk& hd) {
            return relatorioChargeabilityMarkdown(hd, args);
          });
        });
      },
  };
}

}  // namespace deskrelay::chargeability
