// Microbenchmarks of the protocol front end: the JSON reader and writer, and
// whole request lines through handleLine (the tools replaced by stand-ins
// that return a ready report, so only the protocol's own work is timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "protocol/json.h"
#include "protocol/rpc.h"
#include "tools/call.h"
#include "tools/registry.h"
#include "tools/testing/stand_ins.h"

namespace {

using namespace deskrelay::protocol;
using namespace deskrelay::tools;

// A report's Markdown with `rows` professionals: accents, pipes, asterisks,
// line feeds and the 4-byte circles, like the text the writer escapes.
std::string reportMarkdown(int rows) {
  std::string md =
      "# Relatório de Chargeability\n\n**Filtros:** Período: 30 dias | Equipe: CLOUD | "
      "Base: 176h úteis (8h/dia, seg-sex)\n\n**Totais:** 123456 registros | 9876.5h normais | "
      "1234.5h extra | **11111.0h total**\n\n| Profissional | Registros | Horas Normais | "
      "Horas Extra | Total | Chargeability |\n|---|---|---|---|---|---|\n";
  char line[256];
  for (int i = 0; i < rows; ++i) {
    // The remainders keep the rows close to one width however many there are: normal hours run
    // from 140.0 to 189.0 and the percentage from 88.1 to 107.1. The total column is the normal
    // hours plus the fixed 15.5 extra, so row 0 shows 155.5h.
    std::snprintf(line, sizeof line,
                  "| João Gonçalves & Cia %d | %d | %.1fh | %.1fh | **%.1fh** | %s %.1f%% |\n", i,
                  1000 + i, 140.0 + i % 50, 15.5, 155.5 + i % 50, i % 2 ? "🟢" : "🔴",
                  88.1 + i % 20);
    md += line;
  }
  return md;
}

// The product's tool names, each answering with `markdown`.
Registry standInTools(const std::string& markdown) {
  Registry reg;
  for (const char* name : {"get_chamado", "pesquisar_chamados", "relatorio_chargeability"}) {
    // The lambda holds a reference to the caller's string, so that string must outlive the
    // Registry. Passing a temporary would leave the tools with a dangling reference.
    reg.add(testing::standInTool(
        name, [&markdown](const std::optional<std::string>&,
                          deskrelay::helpdesk::Connector&) -> ToolOutcome { return markdown; }));
  }
  return reg;
}

// The output string lives outside the loop and is only cleared, so it keeps its capacity and the
// later iterations time the escaping rather than the growth of the buffer.
void BM_AppendText(benchmark::State& state) {
  const std::string md = reportMarkdown(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::appendText(out, md);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts bytes of Markdown read, not the longer escaped text written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_AppendText)->Arg(60)->Arg(1000);

void BM_EncodeToolResult(benchmark::State& state) {
  const std::string md = reportMarkdown(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Unlike BM_AppendText, this builds the result and a new line in each iteration, so their
    // allocation and release are part of the time.
    std::string line = encodeResponse(std::string("1"), toolResult(md, false));
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_EncodeToolResult)->Arg(60)->Arg(1000);

void BM_ParseToolsCall(benchmark::State& state) {
  const std::string line =
      "{\"jsonrpc\":\"2.0\",\"id\":17,\"method\":\"tools/call\",\"params\":{\"name\":"
      "\"relatorio_chargeability\",\"arguments\":{\"dias\":30,\"equipe\":\"CLOUD, LINUX\","
      "\"atendente\":\"Jo\\u00e3o Gon\\u00e7alves\"}}}";
  for (auto _ : state) {
    // The document is destroyed at the end of each turn, so its teardown is timed with the parse.
    auto doc = json::Document::parse(line);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseToolsCall);

void BM_HandleLinePing(benchmark::State& state) {
  const std::string md;
  const Registry tools = standInTools(md);
  testing::NoHelpDesk connector;
  const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":123456,\"method\":\"ping\"}\n";
  for (auto _ : state) {
    auto out = handleLine(line, tools, connector);
    benchmark::DoNotOptimize(out);
  }
  // One item is one request line, so the reported rate is lines per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandleLinePing);

void BM_HandleLineToolsList(benchmark::State& state) {
  const std::string md;
  const Registry tools = standInTools(md);
  testing::NoHelpDesk connector;
  const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
  for (auto _ : state) {
    auto out = handleLine(line, tools, connector);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandleLineToolsList);

void BM_HandleLineReportCall(benchmark::State& state) {
  const std::string md = reportMarkdown(static_cast<int>(state.range(0)));
  // The tools are registered before the loop, so the timed part starts from a ready registry and a
  // ready report.
  const Registry tools = standInTools(md);
  testing::NoHelpDesk connector;
  const std::string line =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
      "\"relatorio_chargeability\",\"arguments\":{\"dias\":30}}}\n";
  for (auto _ : state) {
    auto out = handleLine(line, tools, connector);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Bytes are those of the report's Markdown, which makes this rate comparable with
  // BM_EncodeToolResult at the same row count; the request and the JSON around the report are not
  // counted.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_HandleLineReportCall)->Arg(60)->Arg(1000);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be in the global
// namespace to be the program's entry point.
BENCHMARK_MAIN();
