/*
 * Describes the three tools to clients and runs them. A call is decoded in two steps, first the
 * tool's name with its raw arguments, then those arguments into the record of that tool, which
 * goes through the seam. Decoding is lenient: what is missing or misfits keeps its default.
 * Failures of a tool come back as ordinary tool results marked isError, so the envelope around
 * them is that of a success. The catalogue is built once and shared; its names must agree with the
 * strings that the decoders and callTool compare.
 */
#include "protocol/tools.h"

#include <array>
#include <exception>

namespace deskrelay::protocol {

namespace {

// Decodes `raw` (absent, or one valid JSON value) and binds it leniently.
template <size_t N>
void bindLenient(const std::optional<std::string>& raw, const std::array<json::Field, N>& fields) {
  // Absent arguments leave the targets untouched, which gives the same record as `{}`.
  if (!raw) return;
  auto doc = json::Document::parse(*raw);
  // The result of the bind below is dropped on purpose: one misfit, say a text for "dias", must
  // not lose the members that did fit.
  if (!doc) return;
  (void)json::bindFields(doc->root(), fields);
}

json::Data property(std::string_view type, std::string_view description) {
  return json::Data::object({{"description", json::Data(description)}, {"type", json::Data(type)}});
}

// Builds one entry of the tools/list answer, with the input schema as a JSON Schema object.
json::Data tool(std::string_view name, std::string_view description, json::Data properties,
                bool requireNumero) {
  json::Data schema = json::Data::object({{"properties", std::move(properties)},
                                          {"type", json::Data("object")}});
  // This only tells clients that the number is needed. Nothing here validates against the schema,
  // so callTool checks for an empty number itself.
  if (requireNumero) schema.set("required", json::Data::array({json::Data("numero")}));
  return json::Data::object({{"description", json::Data(description)},
                             {"inputSchema", std::move(schema)},
                             {"name", json::Data(name)}});
}

// Property names are tied to the decoders by spelling alone. If "cliente" were renamed only here,
// clients would send the new name, the decoder would skip it, and the search would run without
// that filter.
json::Data buildCatalogue() {
  json::Data getChamado = tool(
      "get_chamado",
      "Busca informações detalhadas de um chamado no Qualitor pelo número. Retorna dados do "
      "chamado (título, cliente, status, prioridade, equipe, atendente, SLA, datas, "
      "classificação, descrição, solução) e todas as atividades/acompanhamentos registrados com "
      "responsável, data, horários e descrição do que foi feito. Inclui o total de horas de "
      "esforço.",
      json::Data::object(
          {{"numero", property("string", "Número do chamado no Qualitor (ex: 1081120)")}}),
      true);

  // The defaults in these texts are not applied while decoding: without "dias" the record reaches
  // the tool with 0, and the tool has to put in the 7 days.
  json::Data pesquisar = tool(
      "pesquisar_chamados",
      "Pesquisa chamados no Qualitor com filtros opcionais. Retorna lista de chamados com "
      "número, título, cliente, status, prioridade, tipo, equipe, atendente, data de abertura e "
      "idade em dias. Todos os filtros são opcionais — se não informados, usam valores padrão "
      "(todas as filas, todos os clientes, todos os atendentes, últimos 7 dias).",
      json::Data::object({
          {"atendente", property("string",
                                 "Nome do atendente para filtrar (ex: 'Zilmarino'). Múltiplos "
                                 "separados por vírgula. Padrão: todos os atendentes.")},
          {"busca", property("string",
                             "Texto livre para buscar no título, descrição e "
                             "atividades/acompanhamentos do chamado (ex: '10.101.14.25', 'VPN', "
                             "'backup falhou'). Se o texto aparecer em qualquer atividade "
                             "registrada, o chamado será retornado.")},
          {"categoria", property("string",
                                 "Categoria/classificação do chamado (ex: 'INC - Network', 'Rede "
                                 "WAN/LAN', 'Banco de Dados'). Múltiplos separados por vírgula. "
                                 "Padrão: todas as categorias.")},
          {"cliente", property("string",
                               "Nome do cliente para filtrar. Pode ser múltiplos separados por "
                               "vírgula (ex: 'VALDORA' ou 'VALDORA,QUINTALUX'). Padrão: todos os "
                               "clientes.")},
          {"dias", property("integer",
                            "Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, "
                            "120). Padrão: 7 dias.")},
          {"fila", property("string",
                            "Fila/equipe do Qualitor (ex: 'TORVIN - REDES', 'TORVIN - CLOUD'). "
                            "Múltiplos separados por vírgula. Padrão: todas as filas.")},
          {"status", property("string",
                              "Status do chamado (ex: 'Em atendimento', 'Aguardando "
                              "atendimento', 'TERMINADO', 'Suspenso'). Múltiplos separados por "
                              "vírgula. Padrão: todos os status.")},
          {"tipo", property("string",
                            "Tipo do chamado (ex: '5. Solicitação', 'INCIDENTE', 'Projeto', 'REQ "
                            "- Cliente'). Múltiplos separados por vírgula. Padrão: todos os "
                            "tipos.")},
      }),
      false);

  // The period here defaults to 30 days and not to the search's 7, so a zero cannot be replaced by
  // one common value before the seam.
  json::Data relatorio = tool(
      "relatorio_chargeability",
      "Gera relatório de chargeability (aproveitamento de horas) por profissional. Mostra horas "
      "normais (09:00-18:00 seg-sex), horas extra (fora do horário ou fins de semana), total e "
      "percentual de chargeability baseado nas horas úteis do período. Pode filtrar por equipe "
      "(CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS), por atendente específico ou por fila do "
      "Qualitor.",
      json::Data::object({
          {"atendente", property("string",
                                 "Nome do profissional específico (ex: 'Zilmarino'). Múltiplos "
                                 "separados por vírgula. Tem prioridade sobre equipe. Padrão: "
                                 "todos.")},
          {"dias", property("integer",
                            "Quantidade de dias para o relatório (ex: 7, 15, 30, 60, 90). Padrão: "
                            "30 dias.")},
          {"equipe", property("string",
                              "Nome da equipe para filtrar (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, "
                              "WINDOWS). Múltiplas separadas por vírgula. Filtra pelos membros da "
                              "equipe. Padrão: todos.")},
          {"fila", property("string",
                            "Fila do Qualitor para filtrar os apontamentos (ex: 'TORVIN - REDES', "
                            "'TORVIN - CLOUD'). Múltiplas separadas por vírgula. Padrão: "
                            "todas.")},
      }),
      false);

  return json::Data::object(
      {{"tools", json::Data::array({std::move(getChamado), std::move(pesquisar),
                                    std::move(relatorio)})}});
}

// Runs one seam entry; an empty entry or an exception becomes an error text,
// so nothing is thrown across the tool boundary.
template <typename F, typename A>
ToolOutcome runTool(const F& f, A& args) {
  // Calling an empty std::function would throw, and the client would then see the library's
  // exception text instead of this message.
  if (!f) return std::unexpected(std::string("ferramenta não configurada"));
  try {
    return f(args);
  } catch (const std::exception& e) {
    // Copied into a string, since the exception is gone once the handler ends.
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    // Catches thrown values that do not derive from std::exception and so have no text to pass on.
    return std::unexpected(std::string("erro desconhecido"));
  }
}

}  // namespace

// The arguments stay raw because their shape depends on the name.
// `{"name":"get_chamado","arguments":{"numero":"1"}}` gives Name get_chamado and Arguments
// `{"numero":"1"}`.
ToolCallParams decodeToolCallParams(const std::optional<std::string>& params) {
  ToolCallParams p;
  bindLenient(params, std::array{json::textField("name", p.Name),
                                 json::rawField("arguments", p.Arguments)});
  return p;
}

// A number sent as a JSON number, such as `{"numero":123}`, misfits the text field and leaves
// Numero empty, so callTool answers that it is required.
GetChamadoArgs decodeGetChamadoArgs(const std::optional<std::string>& arguments) {
  GetChamadoArgs a;
  bindLenient(arguments, std::array{json::textField("numero", a.Numero)});
  return a;
}

// Dias stays 0 both when it is absent and when the client sends 0; the tool cannot tell the two
// apart.
PesquisaChamadosArgs decodePesquisaChamadosArgs(const std::optional<std::string>& arguments) {
  PesquisaChamadosArgs a;
  bindLenient(arguments, std::array{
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

// Team and attendant are both passed on when both are given; which of them takes priority is
// decided behind the seam.
ChargeabilityArgs decodeChargeabilityArgs(const std::optional<std::string>& arguments) {
  ChargeabilityArgs a;
  bindLenient(arguments, std::array{
                             json::textField("equipe", a.Equipe),
                             json::textField("atendente", a.Atendente),
                             json::textField("fila", a.Fila),
                             json::int64Field("dias", a.Dias),
                         });
  return a;
}

json::Data toolResult(std::string_view text, bool isError) {
  json::Data item = json::Data::object({{"text", json::Data(text)}, {"type", json::Data("text")}});
  json::Data result = json::Data::object({{"content", json::Data::array({std::move(item)})}});
  // Set only on failure: a success leaves the member out instead of writing false.
  if (isError) result.set("isError", json::Data(true));
  return result;
}

const json::Data& catalogue() {
  // Built on first use and not changed afterwards, so the reference stays valid for each later
  // tools/list.
  static const json::Data c = buildCatalogue();
  return c;
}

// Returns a tool result in every branch. If the seam gives the error "x" for a lookup, the text
// becomes "Erro ao buscar chamado: x" with isError set.
json::Data callTool(const std::optional<std::string>& params, const ToolSeam& tools) {
  ToolCallParams p = decodeToolCallParams(params);
  if (p.Name == "get_chamado") {
    GetChamadoArgs args = decodeGetChamadoArgs(p.Arguments);
    // Checked before the seam, so the tool never runs without a number. Only an empty text is
    // caught; one made of spaces goes through, as texts are passed on untrimmed.
    if (args.Numero.empty()) return toolResult("Erro: número do chamado é obrigatório", true);
    // Makes runTool deduce a const record, as this entry takes it. The other two tools get a
    // mutable one, because they may write their default period into it.
    const GetChamadoArgs& constArgs = args;
    ToolOutcome r = runTool(tools.getChamado, constArgs);
    if (!r) return toolResult("Erro ao buscar chamado: " + r.error(), true);
    return toolResult(*r, false);
  }
  if (p.Name == "pesquisar_chamados") {
    PesquisaChamadosArgs args = decodePesquisaChamadosArgs(p.Arguments);
    ToolOutcome r = runTool(tools.pesquisarChamados, args);
    if (!r) return toolResult("Erro ao pesquisar chamados: " + r.error(), true);
    return toolResult(*r, false);
  }
  if (p.Name == "relatorio_chargeability") {
    ChargeabilityArgs args = decodeChargeabilityArgs(p.Arguments);
    ToolOutcome r = runTool(tools.relatorioChargeability, args);
    if (!r) return toolResult("Erro ao gerar relatório: " + r.error(), true);
    return toolResult(*r, false);
  }
  // Also reached when params are absent or the name is not a text: the name is then empty and the
  // message reads "Tool '' não encontrada".
  return toolResult("Tool '" + p.Name + "' não encontrada", true);
}

void handleToolsList(const std::optional<std::string>& id, Output& w) {
  sendResponse(w, id, catalogue());
}

void handleToolCall(const std::optional<std::string>& id, const std::optional<std::string>& params,
                    Output& w, const ToolSeam& tools) {
  // The tool runs to its end before sendResponse is entered, so nothing of the answer is written
  // while it works.
  sendResponse(w, id, callTool(params, tools));
}

}  // namespace deskrelay::protocol
