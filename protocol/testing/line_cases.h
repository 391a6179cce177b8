// Request lines and the exact answer each must get, shared by the line
// handler's unit tests (protocol/rpc_test.cpp) and the black-box tests of the
// binary (tests/protocol_e2e_test.cpp), so that both hold the same cases.
// None of them reaches a tool: a tools/call here names no registered tool.
// A line holds no line feed but perhaps a final one; header-only, tests only.
#ifndef DESKRELAY_PROTOCOL_TESTING_LINE_CASES_H_
#define DESKRELAY_PROTOCOL_TESTING_LINE_CASES_H_

#include <optional>
#include <string>
#include <vector>

namespace deskrelay::protocol::testing {

// One request line with its expected answer; `what` is a label for telling the cases apart. An
// empty `want` means that nothing may be written, which differs from an answer that is an empty
// string.
struct LineCase {
  const char* what;
  std::string line;
  std::optional<std::string> want;  // the answer without its "\n"; nothing: no answer
};

// Repeats the values of kServerName, kServerVersion and kProtocolVersion as literal text, so a
// change to one of those needs the same change here. Members stand in sorted order, because
// answers are compared as text.
inline const std::string kInitializeResult =
    R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"deskrelay","version":"1.0.0"}})";

namespace line_cases_detail {
// `id` is raw JSON text: a string id is passed with its quotes, as in pong(R"("abc")").
inline std::string pong(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
}
// `method` is pasted between the quotes as it is, so callers pass it already escaped the way the
// answer must show it.
inline std::string notFound(const std::string& id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"Method not found: )" +
         method + "\"}}";
}
// An unknown tool is reported inside a normal result with isError set, not as a JSON-RPC error
// like an unknown method.
inline std::string noTool(const std::string& id, const std::string& name) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"text":"Tool ')" + name +
         R"(' não encontrada","type":"text"}],"isError":true}})";
}
}  // namespace line_cases_detail

// Methods, notifications and the envelope's members.
inline std::vector<LineCase> methodCases() {
  using namespace line_cases_detail;
  // The requests answered with this text ask for version 2025-06-18, yet the answer names
  // 2024-11-05: the line protocol offers one version whatever the client asks for.
  const std::string init = R"({"jsonrpc":"2.0","id":0,"result":)" + kInitializeResult + "}";
  // An id decides whether an unknown method is answered: with `"id":null` it gets an error,
  // without an id it gets silence. Ping and initialize are answered even without one, while
  // notifications/initialized stays silent even with id 7. A missing or null method counts as the
  // empty name, so `{"id":5,"method":null}` gives "Method not found: " with nothing behind it. In
  // method text a byte that is not UTF-8 becomes U+FFFD (EF BF BD); after the cut sequence C3 the
  // "(" is kept.
  return {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", pong("1")},
      {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
      {"method is case-sensitive", R"({"jsonrpc":"2.0","id":2,"method":"PING"})", notFound("2", "PING")},
      {"unknown with null id", R"({"jsonrpc":"2.0","id":null,"method":"foo/bar"})",
       notFound("null", "foo/bar")},
      {"unknown with null id, resources/list", R"({"jsonrpc":"2.0","id":null,"method":"resources/list"})",
       notFound("null", "resources/list")},
      {"unknown without id", R"({"jsonrpc":"2.0","method":"foo/bar"})", std::nullopt},
      {"cancel notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
       std::nullopt},
      {"cancel notification with a request id",
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt},
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       std::nullopt},
      {"initialized with an id", R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})",
       std::nullopt},
      {"initialize", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       init},
      {"initialize with client info",
       R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
       init},
      {"initialize, odd params", R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":[1]})",
       R"({"jsonrpc":"2.0","id":"x","result":)" + kInitializeResult + "}"},
      {"initialize, params a text", R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":"odd"})",
       R"({"jsonrpc":"2.0","id":2,"result":)" + kInitializeResult + "}"},
      {"initialize without id", R"({"method":"initialize"})",
       R"({"jsonrpc":"2.0","result":)" + kInitializeResult + "}"},
      {"no method, with id (a response object)", R"({"jsonrpc":"2.0","id":5,"result":{}})", notFound("5", "")},
      {"method null, with id", R"({"id":5,"method":null})", notFound("5", "")},
      {"empty object", "{}", std::nullopt},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", pong("1")},
      {"jsonrpc missing", R"({"id":1,"method":"ping"})", pong("1")},
      {"jsonrpc null", R"({"jsonrpc":null,"id":1,"method":"ping"})", pong("1")},
      {"tools/call without params", R"({"id":1,"method":"tools/call"})", noTool("1", "")},
      {"tools/call of an unknown tool", R"({"id":1,"method":"tools/call","params":{"name":"nope"}})",
       noTool("1", "nope")},
      {"tools/call, params a list", R"({"id":2,"method":"tools/call","params":["x"]})", noTool("2", "")},
      {"tools/call, name not a text", R"({"id":2,"method":"tools/call","params":{"name":7}})",
       noTool("2", "")},
      {"tools/call, name escaped", R"({"id":2,"method":"tools/call","params":{"name":"<&>"}})",
       noTool("2", R"(\u003c\u0026\u003e)")},
      {"unknown method text escaped", R"({"id":1,"method":"<b>\"&\"\n"})",
       notFound("1", R"(\u003cb\u003e\"\u0026\"\n)")},
      {"unknown method with U+2028 escaped", R"({"id":1,"method":"a<b>&\"c\"\u2028"})",
       notFound("1", R"(a\u003cb\u003e\u0026\"c\"\u2028)")},
      {"method with a bad byte", "{\"id\":1,\"method\":\"a\xFF\"}", notFound("1", "a\xEF\xBF\xBD")},
      {"method with a cut sequence", "{\"id\":1,\"method\":\"\xC3(\"}", notFound("1", "\xEF\xBF\xBD(")},
  };
}

// Ids come back as the client wrote them, compacted, with < > & U+2028 U+2029
// escaped inside strings.
inline std::vector<LineCase> idCases() {
  using namespace line_cases_detail;
  return {
      {"integer", R"({"id":42,"method":"ping"})", pong("42")},
      {"1.0 stays 1.0", R"({"id":1.0,"method":"ping"})", pong("1.0")},
      {"1.50 stays 1.50", R"({"id":1.50,"method":"ping"})", pong("1.50")},
      {"-0 stays -0", R"({"id":-0,"method":"ping"})", pong("-0")},
      {"exponent", R"({"id":-1E+2,"method":"ping"})", pong("-1E+2")},
      {"out of double range", R"({"id":1e400,"method":"ping"})", pong("1e400")},
      {"huge", R"({"id":123456789012345678901234567890,"method":"ping"})",
       pong("123456789012345678901234567890")},
      {"string", R"({"id":"abc","method":"ping"})", pong(R"("abc")")},
      {"string escapes kept", R"({"id":"\u0041\/\n","method":"ping"})", pong(R"("\u0041\/\n")")},
      {"string escapes kept, quote", R"({"id":"\u00e9\/\"","method":"ping"})", pong(R"("\u00e9\/\"")")},
      {"< > & escaped", R"({"id":"<a&b>","method":"ping"})", pong(R"("\u003ca\u0026b\u003e")")},
      {"U+2028, U+2029 escaped", "{\"id\":\"\xE2\x80\xA8\xE2\x80\xA9\",\"method\":\"ping\"}",
       pong(R"("\u2028\u2029")")},
      {"other non-ASCII raw", "{\"id\":\"n\xC3\xBAmero\",\"method\":\"ping\"}", pong("\"n\xC3\xBAmero\"")},
      // A byte that is not UTF-8 passes through as the client wrote it.
      {"bad UTF-8 passes through", "{\"id\":\"a\xFF\xC3\",\"method\":\"ping\"}", pong("\"a\xFF\xC3\"")},
      {"spaces in an object removed", R"({"id": { "a" : [ 1 , "x y" ] , "b":null } ,"method":"ping"})",
       pong(R"({"a":[1,"x y"],"b":null})")},
      {"object keeps client order", R"({"id":{"z":1,"a":2},"method":"ping"})", pong(R"({"z":1,"a":2})")},
      {"list", R"({"id":[ ],"method":"ping"})", pong("[]")},
      {"list, on an error", R"({"id":[ "a" , null ],"method":"x"})", notFound(R"(["a",null])", "x")},
      {"boolean", R"({"id":false,"method":"ping"})", pong("false")},
      {"null", R"({"id":null,"method":"ping"})", pong("null")},
      {"later duplicate wins", R"({"id":1,"id":2,"method":"ping"})", pong("2")},
      {"later duplicates win, id and method", R"({"id":1,"method":"nope","method":"ping","id":5})",
       pong("5")},
      {"later null wins for a raw id", R"({"id":1,"id":null,"method":"ping"})", pong("null")},
  };
}

// Member names match without regard to case; method values are decoded.
inline std::vector<LineCase> memberNameCases() {
  using namespace line_cases_detail;
  return {
      {"Method, ID", R"({"ID":1,"Method":"ping"})", pong("1")},
      {"METHOD, Id", R"({"Id":1,"METHOD":"ping"})", pong("1")},
      {"Method, ID, JsonRpc", R"({"ID":4,"Method":"ping","JsonRpc":"2.0"})", pong("4")},
      {"JSONRPC misfit", R"({"JSONRPC":5,"id":1,"method":"ping"})", std::nullopt},
      {"later duplicate in other case", R"({"id":1,"method":"nope","mEtHoD":"ping"})", pong("1")},
      {"later null leaves the text", R"({"id":1,"method":"ping","method":null})", pong("1")},
      {"PARAMS with a long s", "{\"id\":1,\"method\":\"tools/call\",\"PARAM\xC5\xBF\":{\"name\":\"x\"}}",
       noTool("1", "x")},
      {"params and name in other case", R"({"id":4,"METHOD":"tools/call","Params":{"Name":"x"}})",
       noTool("4", "x")},
      {"escaped member name", R"({"\u0069d":1,"\u006dethod":"ping"})", pong("1")},
      {"unknown members ignored", R"({"id":1,"method":"ping","extra":{"deep":[1,2]}})", pong("1")},
      {"escaped method name", R"({"id":1,"method":"\u0070ing"})", pong("1")},
      {"lone surrogate in method", R"({"id":1,"method":"\ud800"})", notFound("1", "\xEF\xBF\xBD")},
  };
}

// Lines that are not one request object get no answer at all.
inline std::vector<LineCase> unansweredCases() {
  using namespace std::string_literals;
  // The `s` suffix keeps the NUL bytes in the line. Without it the literal would end at the first
  // NUL, and the "NUL after" case would turn into a valid ping. One misfit silences the line even
  // if a fitting duplicate follows, and two requests on one line are both dropped rather than the
  // first being answered. A bare null does decode, but it has neither id nor method, so it ends in
  // silence like `{}`. In "too deep" the 10000 lists sit inside the request object, which makes
  // 10001 levels.
  return {
      {"method a number", R"({"jsonrpc":"2.0","id":1,"method":1})", std::nullopt},
      {"method a boolean", R"({"id":1,"method":true})", std::nullopt},
      {"method an object", R"({"id":1,"method":{}})", std::nullopt},
      {"jsonrpc a number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", std::nullopt},
      {"jsonrpc an integer", R"({"jsonrpc":2,"id":1,"method":"ping"})", std::nullopt},
      {"jsonrpc an object", R"({"jsonrpc":{},"id":1,"method":"ping"})", std::nullopt},
      {"jsonrpc a list", R"({"jsonrpc":[],"id":1,"method":"ping"})", std::nullopt},
      {"misfit then fit", R"({"method":1,"method":"ping","id":1})", std::nullopt},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", std::nullopt},
      {"empty batch", "[]", std::nullopt},
      {"two documents", R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", std::nullopt},
      {"two documents, space", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", std::nullopt},
      {"trailing garbage", R"({"id":1,"method":"ping"},)", std::nullopt},
      {"trailing comma inside", R"({"id":1,"method":"ping",})", std::nullopt},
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
      {"NUL after", "{\"id\":1,\"method\":\"ping\"}\0"s, std::nullopt},
      {"too deep", "{\"id\":1,\"method\":\"ping\",\"x\":" + std::string(10000, '[') +
                       std::string(10000, ']') + "}",
       std::nullopt},
      {"deeper still", "{\"id\":1,\"method\":\"ping\",\"p\":" + std::string(10001, '[') +
                           std::string(10001, ']') + "}",
       std::nullopt},
      {"zero-width space is not white space", "\xE2\x80\x8B" R"({"id":1,"method":"ping"})",
       std::nullopt},
      {"U+180E is not white space", "\xE1\xA0\x8E" R"({"id":1,"method":"ping"})", std::nullopt},
      {"JSON-invalid white space inside", "{\"id\":1,\xC2\xA0\"method\":\"ping\"}", std::nullopt},
      {"form feed inside", "{\"id\":1,\f\"method\":\"ping\"}", std::nullopt},
  };
}

// Lines of white space alone, and the Unicode White_Space trimmed around a
// request (not the byte-order mark).
inline std::vector<LineCase> whiteSpaceCases() {
  // Has no line feed of its own, so each case decides what surrounds the request, including
  // whether a final line feed is there at all.
  const std::string ping = R"({"id":1,"method":"ping"})";
  // One string is enough, because the answered cases below all carry id 1. It takes the name of
  // the helper, hence the qualified call.
  const std::string pong = line_cases_detail::pong("1");
  // Trimming has to work on whole code points: U+00A0 is C2 A0 and U+3000 is E3 80 80, so looking
  // at single bytes would cut characters apart. The range U+2000 to U+200A is tested by its two
  // ends before the request and U+2005 (E2 80 85) after it. The byte-order mark is not white
  // space: in "BOM then spaces" it stops the trim at the first character, the space behind it
  // stays, and the line fails to parse. Lines of white space alone get no answer, not even a parse
  // error.
  return {
      {"empty", "", std::nullopt},
      {"line feed", "\n", std::nullopt},
      {"spaces", "     \n", std::nullopt},
      {"tabs", "\t\t\n", std::nullopt},
      {"carriage return", "\r\n", std::nullopt},
      {"spaces, tabs, CR", " \t \r\n", std::nullopt},
      {"unicode spaces only", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\n", std::nullopt},
      {"unicode spaces and NEL only", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85\n", std::nullopt},
      {"LF", ping + "\n", pong},
      {"CRLF", ping + "\r\n", pong},
      {"spaces around", "  \t" + ping + " \t\r\n", pong},
      {"vertical tab and form feed", "\v\f" + ping + "\f\v\n", pong},
      {"NEL and NBSP", "\xC2\x85\xC2\xA0" + ping + "\xC2\xA0\xC2\x85\n", pong},
      {"U+1680, U+2000..U+200A", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" + ping + "\xE2\x80\x85", pong},
      {"U+2028, U+2029, U+202F, U+205F, U+3000",
       "\xE2\x80\xA8\xE2\x80\xA9" + ping + "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\n", pong},
      {"U+3000 before, U+2029 and U+205F after", "\xE3\x80\x80" + ping + "\xE2\x80\xA9\xE2\x81\x9F\n",
       pong},
      {"BOM then spaces", "\xEF\xBB\xBF " + ping, std::nullopt},
      {"trailing BOM", ping + "\xEF\xBB\xBF", std::nullopt},
  };
}

}  // namespace deskrelay::protocol::testing

#endif  // DESKRELAY_PROTOCOL_TESTING_LINE_CASES_H_
