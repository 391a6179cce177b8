// Registrations and handlers of get_chamado and pesquisar_chamados.
#include "tickets/tools.h"

#include <array>

#include "protocol/tool_support.h"
#include "tickets/chamado.h"
#include "tickets/chamado_format.h"
#include "tickets/pesquisa.h"
#include "tickets/pesquisa_format.h"

namespace deskrelay::tickets {

GetChamadoArgs decodeGetChamadoArgs(const std::optional<std::string>& arguments) {
  GetChamadoArgs a;
  protocol::bindArguments(arguments, std::array{protocol::json::textField("numero", a.Numero)});
  return a;
}

PesquisaChamadosArgs decodePesquisaChamadosArgs(const std::optional<std::string>& arguments) {
  namespace json = protocol::json;
  PesquisaChamadosArgs a;
  protocol::bindArguments(arguments, std::array{
                                         json::textField("cliente", a.Cliente),
                                         json::textField("fila", a.Fila),
                                         json::textField("atendente", a.Atendente),
                                         json::textField("tipo", a.Tipo),
                                         json::textField("categoria", a.Categoria),
                                         json::int64Field("dias", a.Dias),
                                         json::textField("status", a.Status),
                                         json::textField("busca", a.Busca),
                                     });
  return a;
}

protocol::Tool getChamadoTool() {
  return {
      .name = "get_chamado",
      .title = "Chamado do Qualitor",
      .summary = "one ticket with its activities and total effort",
      .description =
          "Busca informações detalhadas de um chamado no Qualitor pelo número. Retorna dados do "
          "chamado (título, cliente, status, prioridade, equipe, atendente, SLA, datas, "
          "classificação, descrição, solução) e todas as atividades/acompanhamentos registrados "
          "com responsável, data, horários e descrição do que foi feito. Inclui o total de horas "
          "de esforço.",
      .inputSchema = protocol::objectSchema(
          {{"numero", "string", "Número do chamado no Qualitor (ex: 1081120)"}}, {"numero"}),
      .run = [](const std::optional<std::string>& arguments,
                helpdesk::Connector& connector) -> protocol::ToolOutcome {
        const GetChamadoArgs args = decodeGetChamadoArgs(arguments);
        if (args.Numero.empty()) {
          return std::unexpected(std::string("Erro: número do chamado é obrigatório"));
        }
        return protocol::withErrorPrefix("Erro ao buscar chamado: ", [&] {
          return protocol::withHelpDesk(connector, [&](const helpdesk::HelpDesk& hd) {
            return getChamadoMarkdown(hd, args.Numero);
          });
        });
      },
  };
}

protocol::Tool pesquisarChamadosTool() {
  return {
      .name = "pesquisar_chamados",
      .title = "Pesquisa de chamados do Qualitor",
      .summary = "a search over recent tickets with optional filters",
      .description =
          "Pesquisa chamados no Qualitor com filtros opcionais. Retorna lista de chamados com "
          "número, título, cliente, status, prioridade, tipo, equipe, atendente, data de abertura "
          "e idade em dias. Todos os filtros são opcionais — se não informados, usam valores "
          "padrão (todas as filas, todos os clientes, todos os atendentes, últimos 7 dias).",
      .inputSchema = protocol::objectSchema({
          {"atendente", "string",
           "Nome do atendente para filtrar (ex: 'Zilmarino'). Múltiplos separados por vírgula. "
           "Padrão: todos os atendentes."},
          {"busca", "string",
           "Texto livre para buscar no título, descrição e atividades/acompanhamentos do chamado "
           "(ex: '10.101.14.25', 'VPN', 'backup falhou'). Se o texto aparecer em qualquer "
           "atividade registrada, o chamado será retornado."},
          {"categoria", "string",
           "Categoria/classificação do chamado (ex: 'INC - Network', 'Rede WAN/LAN', 'Banco de "
           "Dados'). Múltiplos separados por vírgula. Padrão: todas as categorias."},
          {"cliente", "string",
           "Nome do cliente para filtrar. Pode ser múltiplos separados por vírgula (ex: 'VALDORA' "
           "ou 'VALDORA,QUINTALUX'). Padrão: todos os clientes."},
          {"dias", "integer",
           "Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, 120). Padrão: 7 "
           "dias."},
          {"fila", "string",
           "Fila/equipe do Qualitor (ex: 'TORVIN - REDES', 'TORVIN - CLOUD'). Múltiplos "
           "separados por vírgula. Padrão: todas as filas."},
          {"status", "string",
           "Status do chamado (ex: 'Em atendimento', 'Aguardando atendimento', 'TERMINADO', "
           "'Suspenso'). Múltiplos separados por vírgula. Padrão: todos os status."},
          {"tipo", "string",
           "Tipo do chamado (ex: '5. Solicitação', 'INCIDENTE', 'Projeto', 'REQ - Cliente'). "
           "Múltiplos separados por vírgula. Padrão: todos os tipos."},
      }),
      .run = [](const std::optional<std::string>& arguments,
                helpdesk::Connector& connector) -> protocol::ToolOutcome {
        PesquisaChamadosArgs args = decodePesquisaChamadosArgs(arguments);
        return protocol::withErrorPrefix("Erro ao pesquisar chamados: ", [&] {
          return protocol::withHelpDesk(connector, [&](const helpdesk::HelpDesk& hd) {
            return pesquisarChamadosMarkdown(hd, args);
          });
        });
      },
  };
}

}  // namespace deskrelay::tickets
