/*
 * Drives callTool() from raw params JSON to encoded answer text, with recording lambdas in place
 * of the real operations. The ToolCall tests compare the whole answer with okResult() or
 * errResult() and, where decoding matters, also inspect the record the lambda received. Both views
 * are needed because the lambdas put a default period into the record after it is stored, so the
 * stored days and the days in the answer can differ. The closing tests check the result object and
 * the catalogue text without running a tool.
 */
#include "protocol/tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/rpc.h"

namespace deskrelay::protocol {
namespace {

// Stand-ins behind the seam: they record the records they got and answer as
// told. The search and the report write their default period into the
// record, as the real operations do.
struct RecordingSeam {
  // Copies in order of arrival. A call is recorded even when it is told to fail, so calls() counts
  // attempts, not successes.
  std::vector<GetChamadoArgs> chamados;
  std::vector<PesquisaChamadosArgs> pesquisas;
  std::vector<ChargeabilityArgs> relatorios;
  std::optional<std::string> fail;  // when set, every tool fails with it
  std::string markdown = "ok";

  // The lambdas capture this, so a RecordingSeam has to stay where it was built: the seam in a
  // copy would still write into the original's vectors.
  ToolSeam seam{
      .getChamado = [this](const GetChamadoArgs& a) -> ToolOutcome {
        chamados.push_back(a);
        if (fail) return std::unexpected(*fail);
        return markdown;
      },
      .pesquisarChamados = [this](PesquisaChamadosArgs& a) -> ToolOutcome {
        // Stored before the default is written below, so the tests see the value as decoded. For
        // "dias":-5 the stored record holds -5 while the answer says dias=7.
        pesquisas.push_back(a);
        if (fail) return std::unexpected(*fail);
        // Zero and negative periods both select the default. The argument is a non-const
        // reference, so the caller's record changes too.
        if (a.Dias <= 0) a.Dias = 7;
        return markdown + " dias=" + std::to_string(a.Dias);
      },
      .relatorioChargeability = [this](ChargeabilityArgs& a) -> ToolOutcome {
        relatorios.push_back(a);
        if (fail) return std::unexpected(*fail);
        // The report's default is 30 days where the search uses 7, so a mix-up of the two
        // operations would show in the answer text.
        if (a.Dias <= 0) a.Dias = 30;
        return markdown + " dias=" + std::to_string(a.Dias);
      },
  };
  int calls() const { return static_cast<int>(chamados.size() + pesquisas.size() + relatorios.size()); }
};

// Encodes at once, so the tests compare exact wire bytes, including member order and escapes.
std::string call(RecordingSeam& s, const std::string& params) {
  return callTool(params, s.seam).encode();
}

std::string okResult(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}]})";
}
// Same shape with isError last. Successful answers leave that member out instead of writing false,
// which is why there are two helpers.
std::string errResult(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":true})";
}

const std::string kNoNumber = "Erro: número do chamado é obrigatório";

// An absent number, one of another JSON type and an empty one all decode to an empty text and give
// the same message. Numbers are not turned into text, and arguments sent as a JSON string are not
// parsed a second time.
TEST(ToolCall, MissingNumberNeverReachesTheTool) {
  for (const char* params : {
           R"({"name":"get_chamado","arguments":{"numero":""}})",
           R"({"name":"get_chamado"})",
           R"({"name":"get_chamado","arguments":{"numero":1081120}})",
           R"({"name":"get_chamado","arguments":{"numero":null}})",
           R"({"name":"get_chamado","arguments":{"numero":true}})",
           R"({"name":"get_chamado","arguments":{"numero":["1"]}})",
           R"({"name":"get_chamado","arguments":{"numero":{"v":"1"}}})",
           R"({"name":"get_chamado","arguments":null})",
           R"({"name":"get_chamado","arguments":"{\"numero\":\"1\"}"})",
           R"({"name":"get_chamado","arguments":["1"]})",
           R"({"name":"get_chamado","arguments":{"num":"1"}})",
       }) {
    // A fresh recorder for each case, so the zero below speaks for this input alone.
    RecordingSeam s;
    EXPECT_EQ(call(s, params), errResult(kNoNumber)) << params;
    EXPECT_EQ(s.calls(), 0) << params;
  }
}

// Only the empty text is refused; a single blank is passed on untrimmed, as is " 12 ".
TEST(ToolCall, GetChamadoPassesTheNumberAsDecoded) {
  struct Case {
    const char* params;
    std::string numero;
  };
  const std::vector<Case> cases = {
      {R"({"name":"get_chamado","arguments":{"numero":"1081120"}})", "1081120"},
      {R"({"name":"get_chamado","arguments":{"numero":" "}})", " "},
      {R"({"name":"get_chamado","arguments":{"Numero":" 12 "}})", " 12 "},
      {R"({"name":"get_chamado","arguments":{"NUMERO":"1","numero":"2"}})", "2"},
      {R"({"name":"get_chamado","arguments":{"numero":"1","numero":5}})", "1"},
      {R"({"name":"get_chamado","arguments":{"numero":"1'; DROP"}})", "1'; DROP"},
      {R"({"name":"get_chamado","arguments":{"numero":"\u00e9\ud800"}})", "\xC3\xA9\xEF\xBF\xBD"},
      {R"({"NAME":"get_chamado","ARGUMENTS":{"numero":"9"}})", "9"},
      {R"({"name":1,"name":"get_chamado","arguments":{"numero":"3"}})", "3"},
  };
  for (const auto& c : cases) {
    RecordingSeam s;
    s.markdown = "# Chamado";
    EXPECT_EQ(call(s, c.params), okResult("# Chamado")) << c.params;
    // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on an
    // empty vector.
    ASSERT_EQ(s.chamados.size(), 1u) << c.params;
    EXPECT_EQ(s.chamados[0].Numero, c.numero) << c.params;
  }
}

// Each tool puts its own prefix before the message. The search and the report are called without
// arguments here and still reach their tools, unlike get_chamado, which needs a number.
TEST(ToolCall, ErrorTextsCarryTheToolsMessage) {
  RecordingSeam s;
  s.fail = "login request failed: boom";
  EXPECT_EQ(call(s, R"({"name":"get_chamado","arguments":{"numero":"1"}})"),
            errResult("Erro ao buscar chamado: login request failed: boom"));
  EXPECT_EQ(call(s, R"({"name":"pesquisar_chamados"})"),
            errResult("Erro ao pesquisar chamados: login request failed: boom"));
  EXPECT_EQ(call(s, R"({"name":"relatorio_chargeability"})"),
            errResult("Erro ao gerar relatório: login request failed: boom"));
  s.fail = "<&>";
  EXPECT_EQ(call(s, R"({"name":"relatorio_chargeability"})"),
            errResult("Erro ao gerar relatório: \\u003c\\u0026\\u003e"));
}

// Tool names, unlike member names, must match exactly, including case and trailing blanks. A name
// that is not a text, or params that are not an object, count as an empty name.
TEST(ToolCall, UnknownToolNames) {
  struct Case {
    const char* params;
    std::string name;
  };
  // The name column is the escaped form expected in the answer, not the decoded name: a"b is
  // listed as a\"b.
  const std::vector<Case> cases = {
      {R"({"name":"GET_CHAMADO"})", "GET_CHAMADO"},
      {R"({"name":"get_chamado "})", "get_chamado "},
      {R"({"name":"nope","arguments":{"numero":"1"}})", "nope"},
      {R"({"name":""})", ""},
      {R"({"name":null})", ""},
      {R"({"name":5})", ""},
      {R"({"name":{"x":1}})", ""},
      {R"({})", ""},
      {"null", ""},
      {"[]", ""},
      {R"("get_chamado")", ""},
      {"7", ""},
      {R"({"name":"<script>"})", "\\u003cscript\\u003e"},
      {R"({"name":"a\"b"})", "a\\\"b"},
  };
  for (const auto& c : cases) {
    RecordingSeam s;
    EXPECT_EQ(call(s, c.params), errResult("Tool '" + c.name + "' não encontrada")) << c.params;
    EXPECT_EQ(s.calls(), 0);
  }
  // Params left out altogether, which differs from the text "null" in the table but gives the same
  // answer.
  RecordingSeam s;
  EXPECT_EQ(callTool(std::nullopt, s.seam).encode(), errResult("Tool '' não encontrada"));
}

TEST(ToolCall, SearchArgumentsDecodeLeniently) {
  struct Case {
    const char* arguments;  // raw "arguments" value, or nullptr for none
    PesquisaChamadosArgs want;
    // The days in the answer, after the default is applied; want.Dias holds the days before that.
    int64_t shownDias;
  };
  // Takes the fields in the order of PesquisaChamadosArgs, which is initialised by position. Seven
  // of them are texts, so a swapped pair would still compile.
  auto rec = [](std::string cliente, std::string fila, std::string atendente, std::string tipo,
                std::string categoria, int64_t dias, std::string status, std::string busca) {
    return PesquisaChamadosArgs{cliente, fila, atendente, tipo, categoria, dias, status, busca};
  };
  // Only a plain integer that fits int64_t sets dias: 7.5, 1e2 and even 30.0 are skipped, and
  // 9223372036854775808 is one above INT64_MAX. A skipped member leaves the others intact, as with
  // "dias":"30" beside a valid cliente. The bytes C5 BF are U+017F, the long s, which folds to s,
  // so that name still matches dias.
  const std::vector<Case> cases = {
      {nullptr, rec("", "", "", "", "", 0, "", ""), 7},
      {"null", rec("", "", "", "", "", 0, "", ""), 7},
      {R"("{\"dias\":30}")", rec("", "", "", "", "", 0, "", ""), 7},
      {"[30]", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":30})", rec("", "", "", "", "", 30, "", ""), 30},
      {R"({"dias":-5})", rec("", "", "", "", "", -5, "", ""), 7},
      {R"({"dias":"30","cliente":"VALDORA"})", rec("VALDORA", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":7.5})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":1e2})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":30.0})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":9223372036854775808})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":9223372036854775807})", rec("", "", "", "", "", INT64_MAX, "", ""), INT64_MAX},
      {R"({"dias":true})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"dias":null})", rec("", "", "", "", "", 0, "", ""), 7},
      {R"({"DIAS":90})", rec("", "", "", "", "", 90, "", ""), 90},
      {"{\"dia\xC5\xBF\":15}", rec("", "", "", "", "", 15, "", ""), 15},
      {R"({"cliente":" A , B ","fila":"TORVIN - REDES","atendente":"Zé","tipo":"INCIDENTE",)"
       R"("categoria":"Rede WAN/LAN","dias":3,"status":"Suspenso","busca":"10.101.14.25"})",
       rec(" A , B ", "TORVIN - REDES", "Zé", "INCIDENTE", "Rede WAN/LAN", 3, "Suspenso",
           "10.101.14.25"),
       3},
      {R"({"cliente":1,"fila":false,"atendente":[],"tipo":{},"categoria":null,"status":"S"})",
       rec("", "", "", "", "", 0, "S", ""), 7},
      {R"({"numero":"1","equipe":"REDES","busca":"vpn"})", rec("", "", "", "", "", 0, "", "vpn"), 7},
  };
  for (const auto& c : cases) {
    RecordingSeam s;
    // A null pointer leaves the member out completely, a different input from "arguments":null.
    std::string params = R"({"name":"pesquisar_chamados")";
    if (c.arguments) params += std::string(R"(,"arguments":)") + c.arguments;
    params += "}";
    EXPECT_EQ(call(s, params), okResult("ok dias=" + std::to_string(c.shownDias))) << params;
    ASSERT_EQ(s.pesquisas.size(), 1u);
    // Field by field, so a failure names the one that differs.
    const auto& g = s.pesquisas[0];
    const auto& w = c.want;
    EXPECT_EQ(g.Cliente, w.Cliente) << params;
    EXPECT_EQ(g.Fila, w.Fila) << params;
    EXPECT_EQ(g.Atendente, w.Atendente) << params;
    EXPECT_EQ(g.Tipo, w.Tipo) << params;
    EXPECT_EQ(g.Categoria, w.Categoria) << params;
    EXPECT_EQ(g.Dias, w.Dias) << params;
    EXPECT_EQ(g.Status, w.Status) << params;
    EXPECT_EQ(g.Busca, w.Busca) << params;
  }
}

// The same leniency for the report's record, whose default of 30 days shows in the answer when
// dias is absent, skipped or negative.
TEST(ToolCall, ReportArgumentsDecodeLeniently) {
  struct Case {
    const char* arguments;
    ChargeabilityArgs want;
    int64_t shownDias;
  };
  // The initialisers follow the order Equipe, Atendente, Fila, Dias. Lists such as "REDES,CLOUD"
  // arrive as one text; decoding does not split them.
  const std::vector<Case> cases = {
      {nullptr, {"", "", "", 0}, 30},
      {"null", {"", "", "", 0}, 30},
      {"\"x\"", {"", "", "", 0}, 30},
      {R"({"dias":60})", {"", "", "", 60}, 60},
      {R"({"dias":-1})", {"", "", "", -1}, 30},
      {R"({"dias":"15"})", {"", "", "", 0}, 30},
      {R"({"Equipe":"REDES,CLOUD","ATENDENTE":"Zilmarino","fila":"TORVIN - CLOUD","dias":15})",
       {"REDES,CLOUD", "Zilmarino", "TORVIN - CLOUD", 15}, 15},
      {R"({"equipe":1,"atendente":"a","fila":null,"dias":1e1})", {"", "a", "", 0}, 30},
  };
  for (const auto& c : cases) {
    RecordingSeam s;
    std::string params = R"({"name":"relatorio_chargeability")";
    if (c.arguments) params += std::string(R"(,"arguments":)") + c.arguments;
    params += "}";
    EXPECT_EQ(call(s, params), okResult("ok dias=" + std::to_string(c.shownDias))) << params;
    ASSERT_EQ(s.relatorios.size(), 1u);
    const auto& g = s.relatorios[0];
    EXPECT_EQ(g.Equipe, c.want.Equipe) << params;
    EXPECT_EQ(g.Atendente, c.want.Atendente) << params;
    EXPECT_EQ(g.Fila, c.want.Fila) << params;
    EXPECT_EQ(g.Dias, c.want.Dias) << params;
  }
}

TEST(ToolCall, MarkdownIsEscapedForTheWire) {
  RecordingSeam s;
  s.markdown = "# A & B <x>\n| a | b |\n\"q\" \\ \t\xE2\x80\xA8";
  EXPECT_EQ(call(s, R"({"name":"get_chamado","arguments":{"numero":"1"}})"),
            okResult("# A \\u0026 B \\u003cx\\u003e\\n| a | b |\\n\\\"q\\\" \\\\ \\t\\u2028"));
}

// Failures of the seam itself, an unset function or a thrown exception, must come back as ordinary
// tool errors under the tool's own prefix instead of leaving callTool().
TEST(ToolCall, SeamFailuresBecomeToolErrors) {
  // No function is set, so the dispatcher has to test for one before calling; calling an empty
  // std::function would throw with a different message.
  ToolSeam empty;
  EXPECT_EQ(callTool(std::string(R"({"name":"pesquisar_chamados"})"), empty).encode(),
            errResult("Erro ao pesquisar chamados: ferramenta não configurada"));
  ToolSeam throwing{
      .getChamado = [](const GetChamadoArgs&) -> ToolOutcome { throw std::runtime_error("kaput"); },
      .pesquisarChamados = nullptr,
      .relatorioChargeability = nullptr,
  };
  EXPECT_EQ(callTool(std::string(R"({"name":"get_chamado","arguments":{"numero":"1"}})"), throwing)
                .encode(),
            errResult("Erro ao buscar chamado: kaput"));
}

TEST(ToolResult, Shape) {
  EXPECT_EQ(toolResult("x", false).encode(), R"({"content":[{"text":"x","type":"text"}]})");
  // An empty text still yields a content entry.
  EXPECT_EQ(toolResult("", true).encode(), R"({"content":[{"text":"","type":"text"}],"isError":true})");
}

TEST(Catalogue, OrderAndShape) {
  // Kept as the reference for the later checks: a second encoding and the tools/list answer must
  // both contain exactly this text.
  std::string c = catalogue().encode();
  // Tools in fixed order, members description < inputSchema < name.
  size_t g = c.find(R"("name":"get_chamado")");
  size_t p = c.find(R"("name":"pesquisar_chamados")");
  size_t r = c.find(R"("name":"relatorio_chargeability")");
  ASSERT_NE(g, std::string::npos);
  EXPECT_LT(g, p);
  EXPECT_LT(p, r);
  EXPECT_TRUE(c.starts_with(R"({"tools":[{"description":"Busca informações detalhadas)"));
  // The x delimiter is needed because the description contains )" after 1081120, which would end a
  // plain raw string early.
  EXPECT_NE(c.find(R"x("inputSchema":{"properties":{"numero":{"description":"Número do chamado no Qualitor (ex: 1081120)","type":"string"}},"required":["numero"],"type":"object"},"name":"get_chamado"})x"),
            std::string::npos);
  // "required" only once: on get_chamado.
  EXPECT_EQ(c.find(R"("required")"), c.rfind(R"("required")"));
  EXPECT_NE(c.find(R"x("dias":{"description":"Quantidade de dias para buscar a partir de hoje (ex: 7, 30, 90, 120). Padrão: 7 dias.","type":"integer"})x"),
            std::string::npos);
  // Nothing the writer would escape is in the catalogue.
  EXPECT_EQ(c.find('\\'), std::string::npos);
  // The same text every time.
  EXPECT_EQ(catalogue().encode(), c);
  // The id is raw JSON text, so "3" comes out as the number 3. The answer ends in a single
  // newline.
  StringOutput w;
  handleToolsList(std::string("3"), w);
  EXPECT_EQ(w.text, R"({"jsonrpc":"2.0","id":3,"result":)" + c + "}\n");
}

}  // namespace
}  // namespace deskrelay::protocol
