/*
 * Checks the HTTP face of the dispatcher as plain function calls, with no socket and no worker.
 * After the header helpers come the POST answers: body() and head() build a request, answerPost()
 * runs it on one shared dispatcher, and look() boils the Reply down to status, error code and id,
 * which runTable() compares with each row. Bodies that carry the 2026 _meta are answered by the
 * stateless rules, those without it by the negotiated ones, and the two differ in status codes and
 * in what a result contains. Where the exact wire text matters, the whole body is compared as a
 * string, so member order counts.
 */
#include "http/mcp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace deskrelay::http {
namespace {

using protocol::json::Document;
using protocol::json::Value;

TEST(HttpMcp, AcceptHeader) {
  for (std::string_view a : {"application/json", "application/json, text/event-stream",
                             "text/event-stream, application/json;q=0.5", "*/*", "application/*",
                             "APPLICATION/JSON", "text/html;q=0.9, */*;q=0.1"}) {
    EXPECT_TRUE(acceptsJson(a)) << a;
  }
  for (std::string_view a : {"text/event-stream", "text/html", "application/xml", "",
                             "application/json;q=0", "application/json; q=0.000, text/plain",
                             "application/jsonx", "*/json"}) {
    EXPECT_FALSE(acceptsJson(a)) << a;
  }
}

TEST(HttpMcp, ContentType) {
  EXPECT_TRUE(isJsonContentType("application/json"));
  EXPECT_TRUE(isJsonContentType("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(isJsonContentType(""));
  EXPECT_FALSE(isJsonContentType("text/plain"));
  // The accepted type is a prefix of this one, so the comparison has to stop at the end of the
  // subtype and not merely test how the header begins.
  EXPECT_FALSE(isJsonContentType("application/json-seq"));
}

// Three outcomes are told apart: a value with both markers is decoded, a value without the exact
// pair is taken as it stands, and a value that cannot be read gives nullopt. Decoding happens
// once, so a payload that itself decodes to "=?base64?literal?=" stays that text. An empty payload
// counts as unreadable, not as an empty name.
TEST(HttpMcp, NameHeaderDecoding) {
  // Two literals in the table are split on purpose. Written in one piece, "a\x01b" would be read
  // as the single escape \x1b, and the two question marks before the equals sign would form a
  // trigraph in language modes that still have them.
  struct Case {
    std::string_view header;
    std::optional<std::string> name;
  } cases[] = {
      {"get_chamado", "get_chamado"},
      {"  get_chamado\t", "get_chamado"},
      {"=?base64?Z2V0X2NoYW1hZG8=?=", "get_chamado"},
      {"=?base64?YcOnw6Nv?=", "a\xc3\xa7\xc3\xa3o"},       // "ação"
      {"=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?=", "=?base64?literal?="},
      {"=?base64?not base64?=", std::nullopt},
      {"=?base64?YWJj?", "=?base64?YWJj?"},              // no sentinel end: a plain value
      {"=?BASE64?YWJj?=", "=?BASE64?YWJj?="},            // the markers are case-sensitive
      {"=?base64?" "?=", std::nullopt},
      {"a\xc3\xa7\xc3\xa3o", std::nullopt},              // raw UTF-8 is not a header value
      {"a\x01" "b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeNameHeader(c.header), c.name) << c.header;
}

// --- The POST answers ------------------------------------------------------

const protocol::json::Data& catalogue() {
  // The tools/list result as already encoded text, with a single tool "t". The expected bodies
  // below repeat this text, so a change here has to be made there too.
  static const protocol::json::Data c = protocol::json::Data::raw(R"({"tools":[{"name":"t"}]})");
  return c;
}

// Made at first use and shared by the tests, which works because no answer depends on an earlier
// request. The catalogue does not limit which names can be called at this stage: a tools/call for
// "ação" is deferred although only "t" is listed.
const protocol::Dispatcher& dispatcher() {
  static const protocol::Dispatcher d(httpOffer(), catalogue());
  return d;
}

// Must stay above kMeta, which is built from it: strings at namespace scope in one source file are
// initialized from top to bottom, and the other order would read kCaps before it exists.
const std::string kCaps = R"("io.modelcontextprotocol/clientCapabilities":{})";
// One complete "_meta" member without braces around it, ready to be joined to other params members
// with a comma. Its own object is already closed, so a test that needs different members inside
// builds its own.
const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)" + kCaps +
    R"(,"io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}})";

// A request body: `params` members (without braces) or none.
std::string body(std::string_view method, std::optional<std::string> params, std::string_view id = "1") {
  // The pieces are pasted in without escaping. `id` is raw JSON: "1" is a number, a text needs its
  // own quotes, and an empty view leaves the member out, which makes the message a notification.
  // `params` as nullopt writes no member at all, while an empty string writes "params":{}, and the
  // table tests both.
  std::string b = R"({"jsonrpc":"2.0")";
  if (!id.empty()) b += R"(,"id":)" + std::string(id);
  b += R"(,"method":")" + std::string(method) + "\"";
  if (params) b += R"(,"params":{)" + *params + "}";
  return b + "}";
}

// The three MCP headers of a 2026 request; nullopt leaves one out.
RequestHead head(std::optional<std::string> version, std::optional<std::string> method,
                 std::optional<std::string> name = std::nullopt) {
  // Accept and Content-Type start out acceptable, so that a case is refused only for the header or
  // body member it changes itself.
  RequestHead h;
  h.contentType = {1, "application/json"};
  h.accept = {1, "application/json, text/event-stream"};
  // A header left out keeps count 0, which differs from one sent once with an empty value.
  auto set = [](Header& to, const std::optional<std::string>& v) {
    if (v) to = {1, *v};
  };
  set(h.protocolVersion, version);
  set(h.method, method);
  set(h.name, name);
  return h;
}

// Only the headers say 2026 here; the body has to carry kMeta, or another _meta with the same
// version, for the two to agree.
RequestHead modern(std::string_view method, std::optional<std::string> name = std::nullopt) {
  return head("2026-07-28", std::string(method), std::move(name));
}

// What the tables compare, taken from a Reply. The defaults matter: a field that look() does not
// find in the body keeps its zero or empty value and so reads as "none".
struct Seen {
  int status = 0;         // 0: a deferred tools/call
  int64_t code = 0;       // the error's code, 0 when none
  std::string id;         // the raw id, "" when none
  bool complete = false;  // the result carries resultType "complete"
};

// Only top-level id, error and result members are looked at, so an "id" inside a tool's result
// would not be mistaken for the request's.
Seen look(const Reply& r) {
  Seen s;
  // A deferred call's status is still the default 200 and means nothing yet, so it is reported as
  // 0, which no finished answer has.
  if (r.call) return s;
  s.status = r.status;
  // A 202 has no body to parse; for such replies only the status is compared, and code stays 0.
  if (r.body.empty() || r.contentType != "application/json") return s;
  auto doc = Document::parse(r.body);
  if (!doc) {
    // ADD_FAILURE records the failure and goes on, which suits a function that returns a value;
    // the ASSERT_ macros can only be used where the function returns void.
    ADD_FAILURE() << "not JSON: " << r.body;
    return s;
  }
  doc->root().forEach([&](Value m) {
    // raw() keeps the JSON spelling, so the number 1 gives 1 without quotes and a text id would
    // keep its quotes.
    if (m.name() == "id") s.id = std::string(m.raw());
    if (m.name() == "error") {
      m.forEach([&](Value e) {
        // A code that is missing or not an integer reads as 0, which fails any row that expects an
        // error.
        if (e.name() == "code") s.code = e.int64().value_or(0);
      });
    }
    if (m.name() == "result") {
      m.forEach([&](Value e) {
        if (e.name() == "resultType") s.complete = e.text() == "complete";
      });
    }
  });
  return s;
}

// One row: a request and its expected outcome. Status 0 stands for a deferred tools/call and code
// 0 for an answer without an error, as look() reports them.
struct PostCase {
  const char* what;
  RequestHead head;
  std::string body;
  int status;
  int64_t code;
};

// EXPECT_ rather than ASSERT_, so one failing row does not hide the rest; `what` and the body name
// the row in the message.
void runTable(const std::vector<PostCase>& cases) {
  for (const auto& c : cases) {
    const Reply r = answerPost(dispatcher(), c.head, c.body);
    const Seen s = look(r);
    EXPECT_EQ(s.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(s.code, c.code) << c.what << ": " << r.body;
    // The id is checked only where one can come back. A batch begins with "[" and is refused
    // without an id, although the text "id":1 occurs inside it; deferred calls and 202 answers
    // have no JSON body to look in.
    if (r.contentType == "application/json" && c.body.starts_with("{") &&
        c.body.find(R"("id":1)") != std::string::npos) {
      EXPECT_EQ(s.id, "1") << c.what << ": errors and results carry the request's id: " << r.body;
    }
  }
}

// In this era the error also shows in the HTTP status: a bad _meta gives 400 with -32602, headers
// that are missing or disagree with the body 400 with -32020, an unsupported version 400 with
// -32022, and an unknown method 404 with -32601.
TEST(HttpMcpStateless, HeaderMetaVersionAndMethodRules) {
  const std::string meta = kMeta;
  // The params of a call to "t". The Mcp-Name header must decode to this same name: "dA==" is
  // base64 for "t", so that row is deferred, while "u" is refused.
  const std::string call = R"("name":"t",)" + meta;
  // Builds _meta from chosen members, so that a row can drop or spoil exactly one of them while
  // the rest stays valid.
  auto metaWith = [](std::string members) { return R"("_meta":{)" + members + "}"; };
  const std::string v2026 = R"("io.modelcontextprotocol/protocolVersion":"2026-07-28")";
  // To reach -32022 a row must name the unknown version in both places. With 1900-01-01 in header
  // and body the two agree and the version itself is refused; with v999.0.0 in the body under a
  // 2026 header, the mismatch is found first and gives -32020.
  runTable({
      // What is served.
      {"discover", modern("server/discover"), body("server/discover", meta), 200, 0},
      {"tools/list", modern("tools/list"), body("tools/list", meta), 200, 0},
      {"without clientInfo", modern("tools/list"), body("tools/list", metaWith(v2026 + "," + kCaps)), 200, 0},
      {"tools/call", modern("tools/call", "t"), body("tools/call", call), 0, 0},
      {"Mcp-Name in base64", modern("tools/call", "=?base64?dA==?="), body("tools/call", call), 0, 0},
      {"Mcp-Name with white space around", modern("tools/call", " t "), body("tools/call", call), 0, 0},
      {"a name that is not ASCII", modern("tools/call", "=?base64?YcOnw6Nv?="),
       body("tools/call", R"("name":"ação",)" + meta), 0, 0},
      {"trace context accepted",
       modern("tools/list"),
       body("tools/list", metaWith(v2026 + "," + kCaps +
                                   R"(,"traceparent":"00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01","tracestate":"a=b")")),
       200, 0},
      {"a notification is taken", modern("notifications/cancelled"),
       body("notifications/cancelled", meta, ""), 202, 0},
      // _meta.
      {"no params", modern("tools/list"), body("tools/list", std::nullopt), 400, -32602},
      {"no _meta", modern("tools/list"), body("tools/list", ""), 400, -32602},
      {"_meta without clientCapabilities", modern("tools/list"), body("tools/list", metaWith(v2026)), 400, -32602},
      {"clientCapabilities not an object", modern("tools/list"),
       body("tools/list", metaWith(v2026 + R"(,"io.modelcontextprotocol/clientCapabilities":[])")), 400, -32602},
      {"protocolVersion not a text", modern("tools/list"),
       body("tools/list", metaWith(R"("io.modelcontextprotocol/protocolVersion":20260728,)" + kCaps)), 400, -32602},
      {"_meta member names are exact", modern("tools/list"),
       body("tools/list", metaWith(R"("IO.modelcontextprotocol/protocolVersion":"2026-07-28",)" + kCaps)), 400,
       -32602},
      // Versions.
      {"an unknown version", head("1900-01-01", "tools/list"),
       body("tools/list", metaWith(R"("io.modelcontextprotocol/protocolVersion":"1900-01-01",)" + kCaps)), 400,
       -32022},
      // The header is checked before the version: a proxy may have routed on it.
      {"an unknown version, no header", head(std::nullopt, "tools/list"),
       body("tools/list", metaWith(R"("io.modelcontextprotocol/protocolVersion":"2027-01-01",)" + kCaps)), 400,
       -32020},
      {"an unknown version under a 2026 header", modern("server/discover"),
       body("server/discover", metaWith(R"("io.modelcontextprotocol/protocolVersion":"v999.0.0",)" + kCaps)), 400,
       -32020},
      // Headers.
      {"no MCP-Protocol-Version", head(std::nullopt, "tools/list"), body("tools/list", meta), 400, -32020},
      {"MCP-Protocol-Version of another version", head("2025-11-25", "tools/list"), body("tools/list", meta), 400,
       -32020},
      {"_meta of a negotiated version under a 2026 header", modern("tools/list"),
       body("tools/list", metaWith(R"("io.modelcontextprotocol/protocolVersion":"2025-11-25",)" + kCaps)), 400,
       -32020},
      {"no Mcp-Method", head("2026-07-28", std::nullopt), body("tools/list", meta), 400, -32020},
      {"Mcp-Method of another method", modern("tools/call", "t"), body("tools/list", meta), 400, -32020},
      {"Mcp-Method in another case", modern("TOOLS/LIST"), body("tools/list", meta), 400, -32020},
      {"no Mcp-Name", modern("tools/call"), body("tools/call", call), 400, -32020},
      {"Mcp-Name of another tool", modern("tools/call", "u"), body("tools/call", call), 400, -32020},
      {"Mcp-Name in bad base64", modern("tools/call", "=?base64?***?="), body("tools/call", call), 400, -32020},
      {"Mcp-Name plain but not ASCII", modern("tools/call", "ação"),
       body("tools/call", R"("name":"ação",)" + meta), 400, -32020},
      // Methods this revision removed or never had.
      {"initialize", modern("initialize"), body("initialize", meta), 404, -32601},
      {"ping", modern("ping"), body("ping", meta), 404, -32601},
      {"logging/setLevel", modern("logging/setLevel"), body("logging/setLevel", meta), 404, -32601},
      {"resources/subscribe", modern("resources/subscribe"), body("resources/subscribe", meta), 404, -32601},
      {"resources/list", modern("resources/list"), body("resources/list", meta), 404, -32601},
      {"prompts/get", modern("prompts/get", "p"), body("prompts/get", R"("name":"p",)" + meta), 404, -32601},
      {"subscriptions/listen", modern("subscriptions/listen"), body("subscriptions/listen", meta), 404, -32601},
      {"an unknown method", modern("foo/bar"), body("foo/bar", meta), 404, -32601},
  });
}

// The value stays correct and only the count is raised to 2, so the refusal can come from nothing
// but the repetition.
TEST(HttpMcpStateless, RepeatedHeadersAreRefused) {
  const std::string list = body("tools/list", kMeta);
  for (auto field : {&RequestHead::protocolVersion, &RequestHead::method}) {
    RequestHead h = modern("tools/list");
    (h.*field).count = 2;
    EXPECT_EQ(look(answerPost(dispatcher(), h, list)).code, -32020);
  }
  // Tested apart from the loop because Mcp-Name needs a method that uses it, here tools/call.
  RequestHead h = modern("tools/call", "t");
  h.name.count = 2;
  EXPECT_EQ(look(answerPost(dispatcher(), h, body("tools/call", R"("name":"t",)" + kMeta))).code, -32020);
}

// Whole bodies are compared, to pin down both the members added to a result and their order. The
// id "d" is a text and must come back with its quotes.
TEST(HttpMcpStateless, ResultsAndErrorsInTheRevisionsShape) {
  const Reply discover = answerPost(dispatcher(), modern("server/discover"), body("server/discover", kMeta, R"("d")"));
  EXPECT_EQ(discover.body,
            R"({"jsonrpc":"2.0","id":"d","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"deskrelay","version":"1.0.0"}},)"
            R"("cacheScope":"public","capabilities":{"tools":{}},"resultType":"complete",)"
            R"("supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"ttlMs":3600000}})");
  // The members meant for the request log are filled in for a finished answer too, not only for
  // deferred calls.
  EXPECT_EQ(discover.version, "2026-07-28");
  EXPECT_EQ(discover.rpcMethod, "server/discover");

  const Reply list = answerPost(dispatcher(), modern("tools/list"), body("tools/list", kMeta));
  // The catalogue's own members come first, exactly as encoded, and the revision's members are
  // added behind them. This also shows that the result is extended as text and not sorted anew.
  EXPECT_EQ(list.body,
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}],)"
            R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"deskrelay","version":"1.0.0"}},)"
            R"("cacheScope":"public","resultType":"complete","ttlMs":3600000}})");

  const Reply old = answerPost(dispatcher(), head("1900-01-01", "tools/list"),
                               body("tools/list", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01",)" +
                                                      kCaps + "}", "7"));
  // The error tells the client which version it asked for and which it may use. The list is that
  // of kProtocolVersions, newest first, so adding a version there changes this string and the one
  // for server/discover.
  EXPECT_EQ(old.body,
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"data":{"requested":"1900-01-01",)"
            R"("supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]},)"
            R"("message":"Unsupported protocol version"}})");
}

// Follows a call through both halves: answerPost() hands back the deferred call, and callReply()
// or busyReply() later builds the answer from it and the worker's encoded result. The call is only
// read, so the test can answer it three times.
TEST(HttpMcpStateless, ToolCallIsDeferredAndWrappedComplete) {
  Reply r = answerPost(dispatcher(), modern("tools/call", "t"),
                       body("tools/call", R"("name":"t","arguments":{"n":1},)" + kMeta, R"("c")"));
  ASSERT_TRUE(r.call);
  EXPECT_EQ(r.tool, "t");
  EXPECT_EQ(r.rpcMethod, "tools/call");
  ASSERT_TRUE(r.call->params);
  // The arguments reach the worker in the client's own JSON text.
  EXPECT_NE(r.call->params->find(R"("arguments":{"n":1})"), std::string::npos);
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"deskrelay","version":"1.0.0"}})";
  EXPECT_EQ(callReply(*r.call, R"({"content":[{"text":"x","type":"text"}]})").body,
            R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"text":"x","type":"text"}],)" + meta +
                R"(,"resultType":"complete"}})");
  // An empty result object is the edge case of adding members to encoded text: no comma may come
  // before the first one added.
  EXPECT_EQ(callReply(*r.call, "{}").body,
            R"({"jsonrpc":"2.0","id":"c","result":{)" + meta + R"(,"resultType":"complete"}})");
  // Without a worker the client gets 503 and a Retry-After of one second, and the error still
  // carries the call's own id and kServerBusy, -32000.
  const Reply busy = busyReply(*r.call);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
  EXPECT_EQ(busy.body, R"({"jsonrpc":"2.0","id":"c","error":{"code":-32000,"message":"Server busy: try again shortly"}})");
}

// The trace id is the second dash-separated field of traceparent, 32 lowercase hex digits, and it
// is only taken when the whole value is well formed.
TEST(HttpMcpStateless, TraceIdComesFromTraceparent) {
  auto traceOf = [](std::string_view traceparent) {
    const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)" + kCaps +
                             R"(,"traceparent":")" + std::string(traceparent) + R"("})";
    return answerPost(dispatcher(), modern("tools/list"), body("tools/list", meta)).traceId;
  };
  EXPECT_EQ(traceOf("00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01"), "0af7651916cd43dd8448eb211c80319c");
  // A version above 00 may have more fields after the flags, so "-later" is accepted here, while
  // the same kind of tail under version 00 is among the bad values below.
  EXPECT_EQ(traceOf("01-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01-later"),
            "0af7651916cd43dd8448eb211c80319c");
  // Each value breaks one rule: empty, upper-case hex, an all-zero trace id, an all-zero parent
  // id, the forbidden version ff, a tail under version 00, and missing flags. The trace id is then
  // left empty.
  for (std::string_view bad : {"", "00-0AF7651916CD43DD8448EB211C80319C-00f067aa0ba902b7-01",
                               "00-00000000000000000000000000000000-00f067aa0ba902b7-01",
                               "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01",
                               "ff-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01",
                               "00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01-x",
                               "00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7"}) {
    EXPECT_EQ(traceOf(bad), "") << bad;
  }
}

// --- The negotiated era ----------------------------------------------------

RequestHead legacy(std::optional<std::string> version = std::nullopt) { return head(std::move(version), std::nullopt); }

// Without _meta the older rules hold: an unknown method is answered with 200 and the error in the
// body, where the stateless era gives 404. A 400 is kept for messages that are not one valid
// JSON-RPC message and for an unknown version header.
TEST(HttpMcpNegotiated, Statuses) {
  // Each of these two heads spoils a single header of an otherwise good ping, so that 406 and 415
  // are reached separately.
  RequestHead html = legacy();
  html.accept = {1, "text/html"};
  RequestHead text = legacy();
  text.contentType = {1, "text/plain"};
  runTable({
      {"tools/list", legacy(), body("tools/list", std::nullopt), 200, 0},
      {"tools/list under 2025-06-18", legacy("2025-06-18"), body("tools/list", std::nullopt), 200, 0},
      {"ping", legacy("2025-11-25"), body("ping", std::nullopt), 200, 0},
      {"an unknown method is answered in band", legacy("2025-11-25"), body("resources/list", std::nullopt), 200,
       -32601},
      {"server/discover without _meta", legacy("2025-11-25"), body("server/discover", std::nullopt), 200, -32601},
      {"an unknown version header", legacy("2024-01-01"), body("tools/list", std::nullopt), 400, -32600},
      {"a notification", legacy("2025-11-25"), body("notifications/initialized", std::nullopt, ""), 202, 0},
      {"a request without id is a notification", legacy(), body("tools/list", std::nullopt, ""), 202, 0},
      {"the client's response", legacy(), R"({"jsonrpc":"2.0","id":9,"result":{}})", 202, 0},
      {"jsonrpc 1.0", legacy(), R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, -32600},
      {"method not a text", legacy(), R"({"jsonrpc":"2.0","id":1,"method":5})", 400, -32600},
      {"a batch", legacy(), "[" + body("ping", std::nullopt) + "]", 400, -32600},
      {"not JSON", legacy(), "tools/list", 400, -32600},
      {"empty", legacy(), "", 400, -32600},
      {"no method and no answer", legacy(), R"({"jsonrpc":"2.0","id":1})", 400, -32600},
      {"an answer without id", legacy(), R"({"jsonrpc":"2.0","result":{}})", 400, -32600},
      {"Accept without JSON", html, body("ping", std::nullopt), 406, 0},
      {"not JSON's media type", text, body("ping", std::nullopt), 415, 0},
  });
}

TEST(HttpMcpNegotiated, InitializeNegotiatesAndResultsStayAsTheyWere) {
  auto init = [](std::string_view params) {
    return answerPost(dispatcher(), legacy(), body("initialize", std::string(params))).body;
  };
  // The full expected answer with only the version open; unlike a 2026 result it has no resultType
  // and puts serverInfo outside _meta.
  auto answer = [](std::string_view v) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":")") +
           std::string(v) + R"(","serverInfo":{"name":"deskrelay","version":"1.0.0"}}})";
  };
  // A version that initialize can negotiate is given back unchanged.
  for (std::string_view v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}) {
    EXPECT_EQ(init(R"("protocolVersion":")" + std::string(v) + R"(","capabilities":{})"), answer(v));
  }
  // 2026-07-28 is offered but not negotiated through initialize, so it is treated like an unknown
  // version and answered with the newest negotiable one, 2025-11-25. A version that is a number,
  // not a text, gets the same answer.
  EXPECT_EQ(init(R"("protocolVersion":"2026-07-28")"), answer("2025-11-25"));
  EXPECT_EQ(init(R"("protocolVersion":"2030-01-01")"), answer("2025-11-25"));
  EXPECT_EQ(init(R"("protocolVersion":20250618)"), answer("2025-11-25"));

  // Nothing is added to the catalogue for these clients, and further down a call's result is
  // wrapped just as plainly.
  EXPECT_EQ(answerPost(dispatcher(), legacy(), body("tools/list", std::nullopt)).body,
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}]}})");
  Reply call = answerPost(dispatcher(), legacy("2025-11-25"), body("tools/call", R"("name":"t")", "5"));
  ASSERT_TRUE(call.call);
  EXPECT_EQ(call.version, "2025-11-25");
  EXPECT_EQ(callReply(*call.call, R"({"content":[]})").body, R"({"jsonrpc":"2.0","id":5,"result":{"content":[]}})");
  // With no version header and no _meta, the request counts as 2025-03-26.
  EXPECT_EQ(answerPost(dispatcher(), legacy(), body("ping", std::nullopt)).version, "2025-03-26");
}

// A refused request still gets its id back when the id could be read, whether text or number, so
// the client can match the error to what it sent.
TEST(HttpMcpNegotiated, ErrorsCarryTheRequestsIdWhenItHadOne) {
  EXPECT_EQ(answerPost(dispatcher(), legacy("2024-01-01"), body("tools/list", std::nullopt, R"("x")")).body,
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Bad Request: unsupported MCP-Protocol-Version"}})");
  EXPECT_EQ(answerPost(dispatcher(), legacy(), R"({"jsonrpc":"1.0","id":3,"method":"ping"})").body,
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: the body must be one JSON-RPC message"}})");
  // An id that no reply may carry, and a body with none, leave it out.
  for (std::string_view b : {R"({"jsonrpc":"1.0","id":{"a":1},"method":"ping"})", "[1]", "{"}) {
    EXPECT_EQ(answerPost(dispatcher(), legacy(), b).body,
              R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: the body must be one JSON-RPC message"}})")
        << b;
  }
}

}  // namespace
}  // namespace deskrelay::http
