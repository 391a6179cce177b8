// The tables of get_chamado and pesquisar_chamados.
#include "tickets/tools.h"

#include "tickets/chamado.h"
#include "tickets/pesquisa.h"

namespace deskrelay::tickets {

// Built on the first call and kept for the life of the program, so the reference stays valid for
// callers that hold it. The "numero" row binds straight into GetChamadoArgs::Numero through a
// pointer to member: a string member makes the schema type "string", and a JSON number such as
// 1081120 is skipped rather than converted.
const tools::ToolTable<GetChamadoArgs>& getChamadoTable() {
  static const tools::ToolTable<GetChamadoArgs> table{
      .name = "get_chamado",
      .title = "Chamado do Qualitor",
      .summary = "one ticket with its activities and total effort",
      .description =
          "Busca informações detalhadas de um chamado no Qualitor pelo número. Retorna dados do "
          "chamado (título, cliente, status, prioridade, equipe, atendente, SLA, datas, "
          "classificação, descrição, solução) e todas as atividades/acompanhamentos registrados "
          "com responsável, data, horários e descrição do que foi feito. Inclui o total de horas "
          "de esforço.",
      .arguments =
          {
              {"numero", &GetChamadoArgs::Numero, "Número do chamado no Qualitor (ex: 1081120)",
               tools::Required{"Erro: número do chamado é obrigatório"}},
          },
      .errorPrefix = "Erro ao buscar chamado: ",
      .handler = [](const helpdesk::HelpDesk& hd, GetChamadoArgs& args) {
        // missingArgument tests only for an empty text, so blanks such as " " do not count as
        // missing to it, and binding leaves them untrimmed in Numero.
        return getChamadoMarkdown(hd, args.Numero);
      },
  };
  return table;
}

// No row here is Required, so a call without arguments is valid and binds to empty texts and Dias
// 0. The 7 days promised in the description are not set by the table: the handler replaces the
// value and writes it back into the record it is given. "dias" is the one row with an int64_t
// member, hence the one "integer" in the schema.
const tools::ToolTable<PesquisaChamadosArgs>& pesquisarChamadosTable() {
  using A = PesquisaChamadosArgs;
  // Designated initializers must follow the order in which ToolTable declares its members; moving
  // one out of place stops the build. The order of the argument rows is free.
  static const tools::ToolTable<A> table{
      .name = "pesquisar_chamados",
      .title = "Pesquisa de chamados do Qualitor",
      .summary = "a search over recent tickets with optional filters",
      .description =
          "Pesquisa chamados no Qualitor com filtros opcionais. Retorna lista de chamados com "
          "número, título, cliente, status, prioridade, tipo, equipe, atendente, data de abertura "
          "e idade em dias. Todos os filtros são opcionais — se não informados, usam valores "
          "padrão (todas as filas, todos os clientes, todos os atendentes, últimos 7 dias).",
      .arguments =
          {
              {"atendente", &A::Atendente,
               "Nome do atendente para filtrar (ex: 'Zilmarino'). Múltiplos separados por vírgula. "
               "Padrão: todos os atendentes."},
              {"busca", &A::Busca,
               "Texto livre para buscar no título, descrição e atividades/acompanhamentos do chamado "
               "(ex: '10.101.14.25', 'VPN', 'backup falhou'). Se o texto aparecer em qualquer "
               "atividade registrada, o chamado será retornado."},
              {"categoria", &A::Categoria,
               "Categoria/classificação do chamado (ex: 'INC - Network', 'Rede WAN/LAN', 'Banco de "
               "Dados'). Múltiplos separados por vírgula. Padrão: todas as categorias."},
              {"cliente", &A::Cliente,
               "Nome do cliente para filtrar. Pode ser múltiplos separados por vírgula (ex: 'VALDORA' "
               "ou 'VALDORA,QUINTALUX'). Padrão: todos os clientes."},
              {"dias", &A::Dias,
               "Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, 120). Padrão: 7 "
               "dias."},
              {"fila", &A::Fila,
               "Fila/equipe do Qualitor (ex: 'TORVIN - REDES', 'TORVIN - CLOUD'). Múltiplos "
               "separados por vírgula. Padrão: todas as filas."},
              {"status", &A::Status,
               "Status do chamado (ex: 'Em atendimento', 'Aguardando atendimento', 'TERMINADO', "
               "'Suspenso'). Múltiplos separados por vírgula. Padrão: todos os status."},
              {"tipo", &A::Tipo,
               "Tipo do chamado (ex: '5. Solicitação', 'INCIDENTE', 'Projeto', 'REQ - Cliente'). "
               "Múltiplos separados por vírgula. Padrão: todos os tipos."},
          },
      .errorPrefix = "Erro ao pesquisar chamados: ",
      .handler = pesquisarChamadosMarkdown,
  };
  return table;
}

// The same table feeds the schema and the decoding, so a new argument takes a field in the record
// and one row that points at it. Each call here makes a new Tool by value.
tools::Tool getChamadoTool() { return tools::makeTool(getChamadoTable()); }
tools::Tool pesquisarChamadosTool() { return tools::makeTool(pesquisarChamadosTable()); }

}  // namespace deskrelay::tickets
