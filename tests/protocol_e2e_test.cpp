// Black-box tests of the server: build/deskrelay driven through its standard
// input, with its standard output compared byte for byte.
// Every run must exit with status 0 and leave standard error empty. Tool calls
// that pass the dispatcher's own checks reach the help desk only at a closed
// loopback port, so they come back as error results.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/testing/line_cases.h"
#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/run.h"

namespace deskrelay::testing {
namespace {


// Nothing here may reach a real help desk: a closed port on loopback.
// Picked afresh for each run, so that no other test has taken it since.
std::vector<std::string> closedEnv() {
  return {
      "QUALITOR_URL=http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ws/services/General/WSGeneral.php",
      "QUALITOR_USER=e2e",
      "QUALITOR_PASS=e2e-secret-not-shown",
      "QUALITOR_COMPANY=1",
      "QUALITOR_TIMEOUT=5",
  };
}

RunResult serve(const std::string& input) {
  RunResult r = runProcess({deskrelayBinary()}, input, closedEnv(), std::chrono::seconds(60));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  return r;
}

const std::string& kInitResult = protocol::testing::kInitializeResult;

// The catalogue, byte for byte, as the catalogue gives its texts.
const std::string kToolsListResult =
    R"json({"tools":[{"description":"Busca informações detalhadas de um chamado no Qualitor pelo número. Retorna dados do chamado (título, cliente, status, prioridade, equipe, atendente, SLA, datas, classificação, descrição, solução) e todas as atividades/acompanhamentos registrados com responsável, data, horários e descrição do que foi feito. Inclui o total de horas de esforço.",)json"
    R"json("inputSchema":{"properties":{"numero":{"description":"Número do chamado no Qualitor (ex: 1081120)",)json"
    R"json("type":"string"}},"required":["numero"],"type":"object"},)json"
    R"json("name":"get_chamado"},{"description":"Pesquisa chamados no Qualitor com filtros opcionais. Retorna lista de chamados com número, título, cliente, status, prioridade, tipo, equipe, atendente, data de abertura e idade em dias. Todos os filtros são opcionais — se não informados, usam valores padrão (todas as filas, todos os clientes, todos os atendentes, últimos 7 dias).",)json"
    R"json("inputSchema":{"properties":{"atendente":{"description":"Nome do atendente para filtrar (ex: 'Zilmarino'). Múltiplos separados por vírgula. Padrão: todos os atendentes.",)json"
    R"json("type":"string"},)json"
    R"json("busca":{"description":"Texto livre para buscar no título, descrição e atividades/acompanhamentos do chamado (ex: '10.101.14.25', 'VPN', 'backup falhou'). Se o texto aparecer em qualquer atividade registrada, o chamado será retornado.",)json"
    R"json("type":"string"},)json"
    R"json("categoria":{"description":"Categoria/classificação do chamado (ex: 'INC - Network', 'Rede WAN/LAN', 'Banco de Dados'). Múltiplos separados por vírgula. Padrão: todas as categorias.",)json"
    R"json("type":"string"},)json"
    R"json("cliente":{"description":"Nome do cliente para filtrar. Pode ser múltiplos separados por vírgula (ex: 'VALDORA' ou 'VALDORA,QUINTALUX'). Padrão: todos os clientes.",)json"
    R"json("type":"string"},)json"
    R"json("dias":{"description":"Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, 120). Padrão: 7 dias.",)json"
    R"json("type":"integer"},)json"
    R"json("fila":{"description":"Fila/equipe do Qualitor (ex: 'TORVIN - REDES', 'TORVIN - CLOUD'). Múltiplos separados por vírgula. Padrão: todas as filas.",)json"
    R"json("type":"string"},)json"
    R"json("status":{"description":"Status do chamado (ex: 'Em atendimento', 'Aguardando atendimento', 'TERMINADO', 'Suspenso'). Múltiplos separados por vírgula. Padrão: todos os status.",)json"
    R"json("type":"string"},)json"
    R"json("tipo":{"description":"Tipo do chamado (ex: '5. Solicitação', 'INCIDENTE', 'Projeto', 'REQ - Cliente'). Múltiplos separados por vírgula. Padrão: todos os tipos.",)json"
    R"json("type":"string"}},"type":"object"},)json"
    R"json("name":"pesquisar_chamados"},{"description":"Gera relatório de chargeability (aproveitamento de horas) por profissional. Mostra horas normais (09:00-18:00 seg-sex), horas extra (fora do horário ou fins de semana), total e percentual de chargeability baseado nas horas úteis do período. Pode filtrar por equipe (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS), por atendente específico ou por fila do Qualitor.",)json"
    R"json("inputSchema":{"properties":{"atendente":{"description":"Nome do profissional específico (ex: 'Zilmarino'). Múltiplos separados por vírgula. Tem prioridade sobre equipe. Padrão: todos.",)json"
    R"json("type":"string"},)json"
    R"json("dias":{"description":"Quantidade de dias para o relatório (ex: 7, 15, 30, 60, 90). Padrão: 30 dias.",)json"
    R"json("type":"integer"},)json"
    R"json("equipe":{"description":"Nome da equipe para filtrar (CLOUD, LINUX, REDES, VIRTUALIZAÇÃO, WINDOWS). Múltiplas separadas por vírgula. Filtra pelos membros da equipe. Padrão: todos.",)json"
    R"json("type":"string"},)json"
    R"json("fila":{"description":"Fila do Qualitor para filtrar os apontamentos (ex: 'TORVIN - REDES', 'TORVIN - CLOUD'). Múltiplas separadas por vírgula. Padrão: todas.",)json"
    R"json("type":"string"}},"type":"object"},"name":"relatorio_chargeability"}]})json";

std::string ok(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
}
std::string okNoId(const std::string& result) {
  return R"({"jsonrpc":"2.0","result":)" + result + "}\n";
}
std::string notFound(const std::string& id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"Method not found: )" +
         method + "\"}}\n";
}
std::string toolError(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":true})";
}

struct Case {
  const char* what;
  std::string input;  // whole standard input
  std::string want;   // whole standard output
};

void runTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = serve(c.input);
    EXPECT_EQ(r.out, c.want) << c.what;
  }
}

// The line handler's shared tables (protocol/testing/line_cases.h), each line
// alone on the standard input of its own run.
void runShared(const std::vector<protocol::testing::LineCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input = c.line;
    if (!input.ends_with('\n')) input += '\n';
    RunResult r = serve(input);
    EXPECT_EQ(r.out, c.want ? *c.want + "\n" : "") << c.what;
  }
}

TEST(ProtocolE2E, Methods) { runShared(protocol::testing::methodCases()); }
TEST(ProtocolE2E, IdsAreEchoedRaw) { runShared(protocol::testing::idCases()); }
TEST(ProtocolE2E, MemberNamesIgnoreCase) { runShared(protocol::testing::memberNameCases()); }
TEST(ProtocolE2E, LinesThatGetNoAnswer) { runShared(protocol::testing::unansweredCases()); }
TEST(ProtocolE2E, WhiteSpaceLinesAndTrimming) { runShared(protocol::testing::whiteSpaceCases()); }

// What only a whole standard input shows: several lines, and lines the
// stream itself cuts.
TEST(ProtocolE2E, StreamsOfLines) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  runTable({
      {"initialize twice, other params",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":"odd"})" "\n",
       ok("1", kInitResult) + ok("2", kInitResult)},
      {"tools/list before initialize", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n",
       ok("1", kToolsListResult)},
      {"tools/list without id", R"({"method":"tools/list"})" "\n", okNoId(kToolsListResult)},
      {"empty input", "", ""},
      {"empty lines", "\n\n\n", ""},
      {"white space lines", "   \n\t\t\n\r\n \t \r\n", ""},
      {"pretty-printed request", "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"method\": \"ping\"\n}\n", ""},
      {"last line without line feed", ping, ""},
      {"answered line, then unfinished", ping + "\n" + ping, ok("1", "{}")},
  });
}

TEST(ProtocolE2E, ToolCallsThatStayInTheDispatcher) {
  const std::string noNumber = toolError("Erro: número do chamado é obrigatório");
  auto call = [](const std::string& id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}\n";
  };
  runTable({
      {"numero empty", call("1", R"({"name":"get_chamado","arguments":{"numero":""}})"), ok("1", noNumber)},
      {"no arguments", call("1", R"({"name":"get_chamado"})"), ok("1", noNumber)},
      {"numero a number", call("1", R"({"name":"get_chamado","arguments":{"numero":1081120}})"),
       ok("1", noNumber)},
      {"arguments null", call("1", R"({"name":"get_chamado","arguments":null})"), ok("1", noNumber)},
      {"arguments a JSON text", call("1", R"({"name":"get_chamado","arguments":"{\"numero\":\"1\"}"})"),
       ok("1", noNumber)},
      {"GET_CHAMADO", call("2", R"({"name":"GET_CHAMADO","arguments":{"numero":"1"}})"),
       ok("2", toolError("Tool 'GET_CHAMADO' não encontrada"))},
      {"no id", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_chamado"}})" "\n",
       okNoId(noNumber)},
      {"names in other case", R"({"id":4,"METHOD":"tools/call","Params":{"Name":"get_chamado","ARGUMENTS":{"NUMERO":""}}})" "\n",
       ok("4", noNumber)},
  });
}

// Calls that pass the dispatcher reach the (closed) help desk and fail there:
// an error result with the tool's prefix. The HTTP client's own text is not
// pinned.
TEST(ProtocolE2E, ToolCallsToAClosedHelpDeskGiveErrorResults) {
  struct ToolCase {
    const char* params;
    const char* prefix;
  };
  const std::vector<ToolCase> cases = {
      {R"({"name":"get_chamado","arguments":{"numero":" "}})", "Erro ao buscar chamado: "},
      {R"({"name":"get_chamado","arguments":{"numero":"1081120"}})", "Erro ao buscar chamado: "},
      {R"({"name":"pesquisar_chamados"})", "Erro ao pesquisar chamados: "},
      {R"({"name":"pesquisar_chamados","arguments":{"dias":"30","cliente":"VALDORA"}})",
       "Erro ao pesquisar chamados: "},
      {R"({"name":"relatorio_chargeability","arguments":null})", "Erro ao gerar relatório: "},
      {R"({"name":"relatorio_chargeability","arguments":{"dias":-5,"equipe":"REDES"}})",
       "Erro ao gerar relatório: "},
  };
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
             R"(,"method":"tools/call","params":)" + cases[i].params + "}\n";
  }
  RunResult r = serve(input);
  size_t at = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].params);
    size_t lf = r.out.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    std::string line = r.out.substr(at, lf - at);
    at = lf + 1;
    std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                       R"(,"result":{"content":[{"text":")" + cases[i].prefix;
    EXPECT_TRUE(line.starts_with(head)) << line;
    EXPECT_TRUE(line.ends_with(R"(","type":"text"}],"isError":true}})")) << line;
    EXPECT_GT(line.size(), head.size() + 40) << "the tool's own message follows the prefix";
    EXPECT_EQ(line.find("e2e-secret-not-shown"), std::string::npos);
  }
  EXPECT_EQ(at, r.out.size()) << "one line per call";
}

TEST(ProtocolE2E, ASessionIsAnsweredInOrder) {
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
      "\n"
      R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"get_chamado","arguments":{}}})" "\r\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":2,"method":"nope"})" "\n"
      R"({"jsonrpc":"2.0","method":"nope"})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})";
  RunResult r = serve(input);
  EXPECT_EQ(r.out, ok("0", kInitResult) + ok("1", kToolsListResult) +
                       ok(R"("a")", toolError("Erro: número do chamado é obrigatório")) +
                       notFound("2", "nope") + ok("3", "{}"));
}

TEST(ProtocolE2E, LongLinesAndManyLines) {
  // A line far longer than the 4096-byte read buffer, and a long id echoed.
  std::string longId(200000, 'x');
  std::string input = R"({"id":")" + longId + R"(","method":"ping","pad":")" + std::string(50000, ' ') +
                      "\"}\n";
  // Many short lines, answered one for one, in order.
  std::string want = ok("\"" + longId + "\"", "{}");
  for (int i = 0; i < 20000; ++i) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
    want += ok(std::to_string(i), "{}");
  }
  RunResult r = serve(input);
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);
}

TEST(ProtocolE2E, StandardInputClosedAtOnce) {
  RunResult r = serve("");
  EXPECT_EQ(r.out, "");
}

// A write to a standard output whose reader has gone ends the process by the
// broken-pipe signal.
TEST(ProtocolE2E, ABrokenPipeEndsTheServer) {
  std::string why;
  auto p = Process::start({deskrelayBinary()}, closedEnv(), &why);
  ASSERT_TRUE(p) << why;
  p->closeStdout();  // nobody will read the answers
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  signal(SIGPIPE, SIG_IGN);  // our own write to its stdin must not kill the test
  EXPECT_TRUE(p->writeAll(line));
  p->closeStdin();
  signal(SIGPIPE, SIG_DFL);
  const ExitInfo e = p->wait(Clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(e.signal, SIGPIPE) << "exit status " << e.code;
}

}  // namespace
}  // namespace deskrelay::testing
