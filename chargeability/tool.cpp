// The table of relatorio_chargeability.
#include "chargeability/tool.h"

#include "chargeability/report.h"

namespace deskrelay::chargeability {

// Ties each argument name to a field of ChargeabilityArgs through a member pointer, so a new
// argument needs a field and an entry here. The descriptions go to clients as part of the input
// schema.
const tools::ToolTable<ChargeabilityArgs>& relatorioChargeabilityTable() {
  using A = ChargeabilityArgs;
  // Built on the first call and kept until the program ends; the language makes that first
  // initialisation happen once even with several threads. The 30 days named under "dias" are only
  // text here: decoding leaves 0, and the report turns it into 30.
  static const tools::ToolTable<A> table{
      .name = "relatorio_chargeability",
      .title = "Relatório de chargeability",
      .summary = "hours per professional, inside and outside business hours",
      .description =
          "Gera relatório de chargeability (aproveitamento de horas) por profissional. Mostra "
          "horas normais (09:00-18:00 seg-sex), horas extra (fora do horário ou fins de semana), "
          "total e percentual de chargeability baseado nas horas úteis do período. Pode filtrar "
          "por equipe (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS), por atendente específico ou "
          "por fila do Qualitor.",
      .arguments =
          {
              {"atendente", &A::Atendente,
               "Nome do profissional específico (ex: 'Zilmarino'). Múltiplos separados por vírgula. "
               "Tem prioridade sobre equipe. Padrão: todos."},
              {"dias", &A::Dias,
               "Quantidade de dias para o relatório (ex: 7, 15, 30, 60, 90). Padrão: 30 dias."},
              {"equipe", &A::Equipe,
               "Nome da equipe para filtrar (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS). Múltiplas "
               "separadas por vírgula. Filtra pelos membros da equipe. Padrão: todos."},
              {"fila", &A::Fila,
               "Fila do Qualitor para filtrar os apontamentos (ex: 'TORVIN - REDES', 'TORVIN - "
               "CLOUD'). Múltiplas separadas por vírgula. Padrão: todas."},
          },
      .errorPrefix = "Erro ao gerar relatório: ",
      .handler = relatorioChargeabilityMarkdown,
  };
  // Returning a reference is sound because the table is static.
  return table;
}

// Makes a new Tool on each call, from the one shared table.
tools::Tool relatorioChargeabilityTool() { return tools::makeTool(relatorioChargeabilityTable()); }

}  // namespace deskrelay::chargeability
