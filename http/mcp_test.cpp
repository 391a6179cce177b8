#include "http/mcp.h"

#include <gtest/gtest.h>

namespace deskrelay::http {
namespace {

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
  EXPECT_FALSE(isJsonContentType("application/json-seq"));
}

TEST(HttpMcp, Versions) {
  for (auto v : kProtocolVersions) {
    EXPECT_TRUE(supportedVersion(v));
    EXPECT_EQ(negotiateVersion(v), v);
  }
  EXPECT_EQ(negotiateVersion("2099-01-01"), "2025-11-25");
  EXPECT_EQ(negotiateVersion(""), "2025-11-25");
  EXPECT_FALSE(supportedVersion("2025-11-25 "));
  EXPECT_TRUE(supportedVersion(kAssumedProtocolVersion));
}

TEST(HttpMcp, Classify) {
  using K = Message::Kind;
  struct Case {
    std::string_view body;
    K kind;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", K::Request},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", K::Request},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", K::Request},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", K::Notification},
      {R"({"jsonrpc":"2.0","id":3,"method":"notifications/cancelled"})", K::Notification},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", K::Notification},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", K::Response},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})", K::Response},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", K::Invalid},
      {R"([])", K::Invalid},
      {R"("ping")", K::Invalid},
      {R"(null)", K::Invalid},
      {R"({)", K::Invalid},
      {R"()", K::Invalid},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", K::Invalid},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", K::Invalid},
      {R"({"id":1,"method":"ping"})", K::Invalid},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", K::Invalid},
      {R"({"jsonrpc":"2.0","id":1})", K::Invalid},
      {R"({"jsonrpc":"2.0","result":{}})", K::Invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.body).kind, c.kind) << c.body;
}

std::string local(std::string_view body) {
  auto m = classify(body);
  auto r = answerLocally(m.rpc, R"({"tools":[]})");
  return r ? *r : "(none)";
}

TEST(HttpMcp, LocalAnswers) {
  EXPECT_EQ(local(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
  EXPECT_EQ(local(R"({"jsonrpc":"2.0","id":"x","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"x","result":{}})");
  EXPECT_EQ(local(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})");
  EXPECT_EQ(local(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})"), "(none)");
}

TEST(HttpMcp, InitializeNegotiates) {
  auto init = [](std::string_view params) {
    return local(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                 std::string(params) + "}");
  };
  auto answer = [](std::string_view v) {
    return std::string(
               R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":")") +
           std::string(v) + R"(","serverInfo":{"name":"deskrelay","version":"1.0.0"}}})";
  };
  for (auto v : kProtocolVersions) {
    EXPECT_EQ(init(R"({"protocolVersion":")" + std::string(v) + R"(","capabilities":{}})"), answer(v));
  }
  EXPECT_EQ(init(R"({"protocolVersion":"2030-01-01"})"), answer("2025-11-25"));
  EXPECT_EQ(init(R"({"protocolVersion":20250618})"), answer("2025-11-25"));
  EXPECT_EQ(init(R"(null)"), answer("2025-11-25"));
}

}  // namespace
}  // namespace deskrelay::http
