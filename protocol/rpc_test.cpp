#include "protocol/rpc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace deskrelay::protocol {
namespace {

using namespace std::string_literals;

const std::string kInit =
    R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"deskrelay","version":"1.0.0"}})";

// A seam whose tools answer with fixed Markdown and count their calls.
struct CountingSeam {
  int calls = 0;
  ToolSeam seam{
      .getChamado = [this](const GetChamadoArgs& a) -> ToolOutcome {
        ++calls;
        return "chamado " + a.Numero;
      },
      .pesquisarChamados = [this](PesquisaChamadosArgs&) -> ToolOutcome {
        ++calls;
        return "busca";
      },
      .relatorioChargeability = [this](ChargeabilityArgs&) -> ToolOutcome {
        ++calls;
        return "relatorio";
      },
  };
};

struct LineCase {
  const char* what;
  std::string line;
  std::optional<std::string> want;  // without the final "\n"; nothing: no answer
};

void runTable(const std::vector<LineCase>& cases) {
  CountingSeam tools;
  for (const auto& c : cases) {
    auto got = handleLine(c.line, tools.seam);
    if (!c.want) {
      EXPECT_FALSE(got) << c.what << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, *c.want + "\n") << c.what;
  }
}

TEST(HandleLine, DispatchTable) {
  runTable({
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
      {"method is case-sensitive", R"({"jsonrpc":"2.0","id":2,"method":"PING"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: PING"}})"},
      {"unknown with null id", R"({"jsonrpc":"2.0","id":null,"method":"foo/bar"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: foo/bar"}})"},
      {"unknown without id", R"({"jsonrpc":"2.0","method":"foo/bar"})", std::nullopt},
      {"cancel notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
       std::nullopt},
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       std::nullopt},
      {"initialized with an id", R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})",
       std::nullopt},
      {"initialize", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":0,"result":)" + kInit + "}"},
      {"initialize again, odd params", R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":[1]})",
       R"({"jsonrpc":"2.0","id":"x","result":)" + kInit + "}"},
      {"initialize without id", R"({"method":"initialize"})", R"({"jsonrpc":"2.0","result":)" + kInit + "}"},
      {"no method, with id (a response object)", R"({"jsonrpc":"2.0","id":5,"result":{}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: "}})"},
      {"method null, with id", R"({"id":5,"method":null})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: "}})"},
      {"empty object", "{}", std::nullopt},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"jsonrpc missing", R"({"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"jsonrpc null", R"({"jsonrpc":null,"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"tools/call without id runs",
       R"({"method":"tools/call","params":{"name":"get_chamado","arguments":{"numero":"1"}}})",
       R"({"jsonrpc":"2.0","result":{"content":[{"text":"chamado 1","type":"text"}]}})"},
      {"tools/call without params", R"({"id":1,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Tool '' não encontrada","type":"text"}],"isError":true}})"},
      {"unknown method text escaped", R"({"id":1,"method":"<b>\"&\"\n"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: \u003cb\u003e\"\u0026\"\n"}})"},
      {"method with a bad byte", "{\"id\":1,\"method\":\"a\xFF\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method not found: a\xEF\xBF\xBD\"}}"},
  });
}

TEST(HandleLine, UndecodableLinesGetNoAnswer) {
  runTable({
      {"method a number", R"({"jsonrpc":"2.0","id":1,"method":1})", std::nullopt},
      {"method a boolean", R"({"id":1,"method":true})", std::nullopt},
      {"method an object", R"({"id":1,"method":{}})", std::nullopt},
      {"jsonrpc a number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", std::nullopt},
      {"jsonrpc an object", R"({"jsonrpc":{},"id":1,"method":"ping"})", std::nullopt},
      {"jsonrpc a list", R"({"jsonrpc":[],"id":1,"method":"ping"})", std::nullopt},
      {"misfit then fit", R"({"method":1,"method":"ping","id":1})", std::nullopt},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", std::nullopt},
      {"two documents", R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", std::nullopt},
      {"two documents, space", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", std::nullopt},
      {"trailing garbage", R"({"id":1,"method":"ping"},)", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"id":1,"method":"ping"})", std::nullopt},
      {"a text", R"("ping")", std::nullopt},
      {"a number", "1", std::nullopt},
      {"a boolean", "true", std::nullopt},
      {"null", "null", std::nullopt},
      {"syntax error", R"({"id":1,"method":"ping")", std::nullopt},
      {"single quotes", R"({'id':1,'method':'ping'})", std::nullopt},
      {"pretty-printed, first line", "{", std::nullopt},
      {"pretty-printed, middle line", R"(  "id": 1,)", std::nullopt},
      {"pretty-printed, last line", "}", std::nullopt},
      {"NUL inside", "{\"id\":1,\0\"method\":\"ping\"}"s, std::nullopt},
      {"too deep", "{\"id\":1,\"method\":\"ping\",\"x\":" + std::string(10000, '[') +
                       std::string(10000, ']') + "}",
       std::nullopt},
      {"zero-width space is not white space", "\xE2\x80\x8B" R"({"id":1,"method":"ping"})",
       std::nullopt},
      {"U+180E is not white space", "\xE1\xA0\x8E" R"({"id":1,"method":"ping"})", std::nullopt},
      {"JSON-invalid white space inside", "{\"id\":1,\xC2\xA0\"method\":\"ping\"}", std::nullopt},
      {"form feed inside", "{\"id\":1,\f\"method\":\"ping\"}", std::nullopt},
  });
}

TEST(HandleLine, WhiteSpaceLinesAndTrimming) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  runTable({
      {"empty", "", std::nullopt},
      {"line feed", "\n", std::nullopt},
      {"spaces", "     \n", std::nullopt},
      {"tabs", "\t\t\n", std::nullopt},
      {"carriage return", "\r\n", std::nullopt},
      {"unicode spaces only", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\n", std::nullopt},
      {"LF", ping + "\n", pong},
      {"CRLF", ping + "\r\n", pong},
      {"spaces around", "  \t" + ping + " \t\r\n", pong},
      {"vertical tab and form feed", "\v\f" + ping + "\f\v\n", pong},
      {"NEL and NBSP", "\xC2\x85\xC2\xA0" + ping + "\xC2\xA0\xC2\x85\n", pong},
      {"U+1680, U+2000..U+200A", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" + ping + "\xE2\x80\x85", pong},
      {"U+2028, U+2029, U+202F, U+205F, U+3000",
       "\xE2\x80\xA8\xE2\x80\xA9" + ping + "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\n", pong},
      {"BOM then spaces", "\xEF\xBB\xBF " + ping, std::nullopt},
      {"trailing BOM", ping + "\xEF\xBB\xBF", std::nullopt},
  });
}

TEST(HandleLine, IdsAreEchoedRaw) {
  auto pongFor = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
  };
  runTable({
      {"integer", R"({"id":42,"method":"ping"})", pongFor("42")},
      {"1.0 stays 1.0", R"({"id":1.0,"method":"ping"})", pongFor("1.0")},
      {"1.50 stays 1.50", R"({"id":1.50,"method":"ping"})", pongFor("1.50")},
      {"exponent", R"({"id":-1E+2,"method":"ping"})", pongFor("-1E+2")},
      {"huge", R"({"id":123456789012345678901234567890,"method":"ping"})",
       pongFor("123456789012345678901234567890")},
      {"string", R"({"id":"abc","method":"ping"})", pongFor(R"("abc")")},
      {"string escapes kept", R"({"id":"\u0041\/\n","method":"ping"})", pongFor(R"("\u0041\/\n")")},
      {"< > & escaped", R"({"id":"<a&b>","method":"ping"})", pongFor(R"("\u003ca\u0026b\u003e")")},
      {"U+2028, U+2029 escaped", "{\"id\":\"\xE2\x80\xA8\xE2\x80\xA9\",\"method\":\"ping\"}",
       pongFor(R"("\u2028\u2029")")},
      {"other non-ASCII raw", "{\"id\":\"n\xC3\xBAmero\",\"method\":\"ping\"}", pongFor("\"n\xC3\xBAmero\"")},
      // Only < > & U+2028 U+2029 change in an id; a byte that is not
      // UTF-8 passes through as the client wrote it.
      {"bad UTF-8 in an id passes through", "{\"id\":\"a\xFF\xC3\",\"method\":\"ping\"}",
       pongFor("\"a\xFF\xC3\"")},
      {"spaces in an object removed", R"({"id": { "a" : [ 1 , "x y" ] , "b":null } ,"method":"ping"})",
       pongFor(R"({"a":[1,"x y"],"b":null})")},
      {"object keeps client order", R"({"id":{"z":1,"a":2},"method":"ping"})", pongFor(R"({"z":1,"a":2})")},
      {"list", R"({"id":[ ],"method":"ping"})", pongFor("[]")},
      {"boolean", R"({"id":false,"method":"ping"})", pongFor("false")},
      {"null", R"({"id":null,"method":"ping"})", pongFor("null")},
      {"later duplicate wins", R"({"id":1,"id":2,"method":"ping"})", pongFor("2")},
      {"later null wins for a raw id", R"({"id":1,"id":null,"method":"ping"})", pongFor("null")},
  });
}

TEST(HandleLine, MemberNamesIgnoreCase) {
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  runTable({
      {"Method, ID", R"({"ID":1,"Method":"ping"})", pong},
      {"METHOD, Id", R"({"Id":1,"METHOD":"ping"})", pong},
      {"JSONRPC misfit", R"({"JSONRPC":5,"id":1,"method":"ping"})", std::nullopt},
      {"later duplicate in other case", R"({"id":1,"method":"nope","mEtHoD":"ping"})", pong},
      {"later null leaves the text", R"({"id":1,"method":"ping","method":null})", pong},
      {"PARAMS with a long s",
       "{\"id\":1,\"method\":\"tools/call\",\"PARAM\xC5\xBF\":{\"name\":\"x\"}}",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Tool 'x' não encontrada","type":"text"}],"isError":true}})"},
      {"escaped member name", R"({"\u0069d":1,"\u006dethod":"ping"})", pong},
      {"unknown members ignored", R"({"id":1,"method":"ping","extra":{"deep":[1,2]}})", pong},
  });
}

TEST(HandleLine, MethodValueIsDecoded) {
  runTable({
      {"escaped method name", R"({"id":1,"method":"\u0070ing"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"lone surrogate in method", R"({"id":1,"method":"\ud800"})",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method not found: "
       "\xEF\xBF\xBD\"}}"},
  });
}

TEST(DecodeRequest, KeepsRawIdAndParams) {
  auto r = decodeRequest(R"({"jsonrpc":"2.0","id" : "a" ,"method":"m","params": {"x" : 1} })");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->JSONRPC, "2.0");
  EXPECT_EQ(r->ID, R"("a")");
  EXPECT_EQ(r->Method, "m");
  EXPECT_EQ(r->Params, R"({"x" : 1})");
  auto n = decodeRequest("null");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->ID);
  EXPECT_TRUE(n->Method.empty());
  EXPECT_FALSE(n->Params);
  auto absent = decodeRequest(R"({"method":"m"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->ID);
  EXPECT_FALSE(absent->Params);
}

TEST(Writers, ResponseAndErrorLines) {
  StringOutput w;
  sendResponse(w, std::nullopt, json::Data::object({{"b", 1}, {"a", "x"}}));
  EXPECT_EQ(w.text, "{\"jsonrpc\":\"2.0\",\"result\":{\"a\":\"x\",\"b\":1}}\n");
  StringOutput e;
  sendError(e, std::string("\"<id>\""), -32601, "Method not found: \u2028");
  EXPECT_EQ(e.text,
            "{\"jsonrpc\":\"2.0\",\"id\":\"\\u003cid\\u003e\",\"error\":{\"code\":-32601,"
            "\"message\":\"Method not found: \\u2028\"}}\n");
  StringOutput e2;
  sendError(e2, std::string("7"), INT64_MIN, "");
  EXPECT_EQ(e2.text,
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-9223372036854775808,\"message\":\"\"}}\n");
  StringOutput i;
  handleInitialize(std::string("1"), i);
  EXPECT_EQ(i.text, R"({"jsonrpc":"2.0","id":1,"result":)" + kInit + "}\n");
}

}  // namespace
}  // namespace deskrelay::protocol
