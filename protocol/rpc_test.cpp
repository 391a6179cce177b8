#include "protocol/rpc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/registry.h"
#include "protocol/testing/line_cases.h"
#include "protocol/testing/stand_ins.h"

namespace deskrelay::protocol {
namespace {

const std::string& kInit = testing::kInitializeResult;

// One stand-in tool, "echo", that answers with its raw arguments and counts
// its calls.
struct EchoTool {
  int calls = 0;
  Registry registry;
  testing::NoHelpDesk connector;
  EchoTool() {
    registry.add(testing::standInTool(
        "echo", [this](const std::optional<std::string>& a, helpdesk::Connector&) -> ToolOutcome {
          ++calls;
          return a.value_or("(none)");
        }));
  }
};

void runTable(const std::vector<testing::LineCase>& cases) {
  EchoTool tools;
  for (const auto& c : cases) {
    auto got = handleLine(c.line, tools.registry, tools.connector);
    if (!c.want) {
      EXPECT_FALSE(got) << c.what << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, *c.want + "\n") << c.what;
  }
  EXPECT_EQ(tools.calls, 0) << "no shared case reaches a tool";
}

// The shared tables, also run against the binary by tests/protocol_e2e_test.
TEST(HandleLine, Methods) { runTable(testing::methodCases()); }
TEST(HandleLine, IdsAreEchoedRaw) { runTable(testing::idCases()); }
TEST(HandleLine, MemberNamesIgnoreCase) { runTable(testing::memberNameCases()); }
TEST(HandleLine, UndecodableLinesGetNoAnswer) { runTable(testing::unansweredCases()); }
TEST(HandleLine, WhiteSpaceLinesAndTrimming) { runTable(testing::whiteSpaceCases()); }

TEST(HandleLine, ToolCallsReachTheRegisteredTool) {
  EchoTool tools;
  EXPECT_EQ(handleLine(R"({"method":"tools/call","params":{"name":"echo","arguments":{"n" : "1"}}})",
                       tools.registry, tools.connector),
            R"({"jsonrpc":"2.0","result":{"content":[{"text":"{\"n\" : \"1\"}","type":"text"}]}})" "\n");
  EXPECT_EQ(handleLine(R"({"id":"a","method":"tools/call","params":{"name":"echo"}})", tools.registry,
                       tools.connector),
            R"x({"jsonrpc":"2.0","id":"a","result":{"content":[{"text":"(none)","type":"text"}]}})x" "\n");
  EXPECT_EQ(handleLine(R"({"id":1,"method":"tools/list"})", tools.registry, tools.connector),
            R"({"jsonrpc":"2.0","id":1,"result":)" + tools.registry.catalogue().encode() + "}\n");
  EXPECT_EQ(tools.calls, 2);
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
