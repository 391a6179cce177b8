/*
 * Compares whole answer lines byte for byte, so member order, escaping and the final line feed are
 * part of what is tested. The line handler runs against a recording runner in place of real tools,
 * which shows both what reaches a tool and what does not. The decoder and the writers are called
 * directly, without a dispatcher.
 */
#include "protocol/rpc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "protocol/testing/line_cases.h"

namespace deskrelay::protocol {
namespace {

const std::string& kInit = testing::kInitializeResult;

// A runner that records the raw params of each call and answers with a
// fixed object.
struct Recorder {
  std::vector<std::optional<std::string>> got;
  json::Data catalogue = json::Data::raw(R"({"tools":[{"name":"t"}]})");
  ToolRunner runner() {
    // The lambda holds `this`, so the Recorder must stay in place for as long as the runner is
    // used.
    return [this](const std::optional<std::string>& params) {
      got.push_back(params);
      return json::Data::object({{"done", json::Data(true)}});
    };
  }
};

TEST(HandleLine, ToolCallsGoToTheRunnerWithTheirRawParams) {
  Recorder r;
  const ToolRunner run = r.runner();
  EXPECT_EQ(handleLine(R"({"method":"tools/call","params":{"name":"t","arguments":{"n" : "1"}}})",
                       r.catalogue, run),
            R"({"jsonrpc":"2.0","result":{"done":true}})" "\n");
  EXPECT_EQ(handleLine(R"({"id":"a","method":"tools/call"})", r.catalogue, run),
            R"({"jsonrpc":"2.0","id":"a","result":{"done":true}})" "\n");
  // ASSERT, because the next two lines index into `got`.
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[0], R"({"name":"t","arguments":{"n" : "1"}})");
  EXPECT_EQ(r.got[1], std::nullopt);
  // tools/list is the catalogue given; no other method reaches the runner.
  EXPECT_EQ(handleLine(R"({"id":1,"method":"tools/list"})", r.catalogue, run),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"t"}]}})" "\n");
  EXPECT_EQ(handleLine(R"({"id":2,"method":"ping"})", r.catalogue, run),
            R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
  // Still two: tools/list and ping were answered without the runner.
  EXPECT_EQ(r.got.size(), 2u);
}

TEST(DecodeRequest, KeepsRawIdAndParams) {
  auto r = decodeRequest(R"({"jsonrpc":"2.0","id" : "a" ,"method":"m","params": {"x" : 1} })");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->jsonrpc, "2.0");
  EXPECT_EQ(r->id, R"("a")");
  EXPECT_EQ(r->method, "m");
  EXPECT_EQ(r->params, R"({"x" : 1})");
  // A bare null decodes as a request with nothing set; it is not a decoding failure.
  auto n = decodeRequest("null");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->id);
  EXPECT_TRUE(n->method.empty());
  EXPECT_FALSE(n->params);
  auto absent = decodeRequest(R"({"method":"m"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->id);
  EXPECT_FALSE(absent->params);
}

TEST(Writers, ResponseAndErrorLines) {
  StringOutput w;
  // The members are given as b, a and come out sorted as a, b.
  sendResponse(w, std::nullopt, json::Data::object({{"b", 1}, {"a", "x"}}));
  EXPECT_EQ(w.text, "{\"jsonrpc\":\"2.0\",\"result\":{\"a\":\"x\",\"b\":1}}\n");
  StringOutput e;
  // The id is raw JSON, so its quotes belong to the argument. Both the id and the message get
  // escaped on the way out.
  sendError(e, std::string("\"<id>\""), -32601, "Method not found: \u2028");
  EXPECT_EQ(e.text,
            "{\"jsonrpc\":\"2.0\",\"id\":\"\\u003cid\\u003e\",\"error\":{\"code\":-32601,"
            "\"message\":\"Method not found: \\u2028\"}}\n");
  StringOutput e2;
  // The lowest int64 value must print in full, and an empty message must still be written.
  sendError(e2, std::string("7"), INT64_MIN, "");
  EXPECT_EQ(e2.text,
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-9223372036854775808,\"message\":\"\"}}\n");
  StringOutput i;
  handleInitialize(std::string("1"), i);
  EXPECT_EQ(i.text, R"({"jsonrpc":"2.0","id":1,"result":)" + kInit + "}\n");
}

}  // namespace
}  // namespace deskrelay::protocol
