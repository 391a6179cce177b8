/*
 * Exercises the dispatcher by feeding it hand-built JSON-RPC text and checking the Outcome, often
 * down to the exact bytes of the body. The helpers supply the inputs: a one-tool catalogue, an
 * Offer covering both eras and a request builder. The tests pass a null header pointer, so the era
 * is picked from the version named in _meta and from what the Offer lists. Member order in the
 * expected strings is significant, because bodies compared whole must match the encoder's output
 * byte for byte.
 */
#include "protocol/dispatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "protocol/rpc.h"

namespace deskrelay::protocol {
namespace {

// Dispatcher keeps a reference to its catalogue, so the value is a function-local static that
// outlives the dispatchers built in the tests.
const json::Data& catalogue() {
  static const json::Data c = json::Data::object({{"tools", json::Data::array({json::Data::object({{"name", "t"}})})}});
  return c;
}

// Newest first, as Offer requires: 2025-06-18 is the first version that initialize may give, so it
// answers versions that are not known. Offer holds only a span, and this array's static storage
// keeps that span valid.
constexpr std::array<std::string_view, 3> kBoth = {"2026-07-28", "2025-06-18", "2024-11-05"};

// Strict envelope and line feed are set as opposites, so one flag picks either the HTTP shape or
// the line shape.
Offer both(bool strict = false) {
  Offer o;
  o.versions = kBoth;
  o.strictEnvelope = strict;
  o.lineFeed = !strict;
  return o;
}

// This is a bare member without enclosing braces, to be passed as params or joined to other
// members with a comma.
const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// `params` is the inside of the object, since the braces are added here. `id` is raw JSON, so a
// string id must bring its own quotes, as in R"("x")", and an empty one leaves the member out,
// which makes a message without an id.
std::string req(std::string_view method, std::string_view params = "", std::string_view id = "1") {
  std::string b = R"({"jsonrpc":"2.0")";
  if (!id.empty()) b += R"(,"id":)" + std::string(id);
  b += R"(,"method":")" + std::string(method) + "\"";
  if (!params.empty()) b += R"(,"params":{)" + std::string(params) + "}";
  return b + "}";
}

TEST(Dispatcher, TheLineOfferKnowsOneEraAndIgnoresStatelessMeta) {
  const Dispatcher d(lineOffer(), catalogue());
  // _meta naming 2026-07-28 changes nothing where that era is not offered.
  for (std::string_view method : {"tools/list", "ping", "initialize", "server/discover"}) {
    const Outcome plain = d.dispatch(req(method), nullptr);
    const Outcome meta = d.dispatch(req(method, kMeta), nullptr);
    // Comparing whole bodies shows that _meta leaves no trace at all, whether the method gives a
    // result or an error.
    EXPECT_EQ(plain.body, meta.body) << method;
    EXPECT_EQ(meta.era, Era::Negotiated) << method;
    EXPECT_EQ(meta.version, "2024-11-05") << method;
    EXPECT_EQ(meta.fault, Fault::None) << method;
  }
  // The client asks for 2025-11-25, which this offer lacks, and gets 2024-11-05 instead of an
  // error. The closing line feed belongs to the body.
  EXPECT_EQ(d.dispatch(req("initialize", R"("protocolVersion":"2025-11-25")"), nullptr).body,
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"deskrelay","version":"1.0.0"}}})" "\n");
}

TEST(Dispatcher, EnvelopesDifferByFraming) {
  const Dispatcher line(both(false), catalogue());
  const Dispatcher http(both(true), catalogue());
  // Each message goes through both envelopes and only the kind is compared here. Where both
  // columns say Answer the content may still differ, which is why jsonrpc 1.0 is looked at again
  // after the loop.
  struct Case {
    const char* what;
    std::string message;
    Outcome::Kind line, http;
  } cases[] = {
      {"a request without id", req("ping", "", ""), Outcome::Kind::Answer, Outcome::Kind::Accepted},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Outcome::Kind::Answer, Outcome::Kind::Answer},
      {"not JSON", "{", Outcome::Kind::Dropped, Outcome::Kind::Answer},
      {"a client's response", R"({"jsonrpc":"2.0","id":1,"result":{}})", Outcome::Kind::Answer,
       Outcome::Kind::Accepted},
      {"initialized with an id", req("notifications/initialized"), Outcome::Kind::Accepted, Outcome::Kind::Accepted},
      {"a cancellation with an id", req("notifications/cancelled"), Outcome::Kind::Answer, Outcome::Kind::Accepted},
      {"tools/call", req("tools/call", R"("name":"t")"), Outcome::Kind::Call, Outcome::Kind::Call},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line.dispatch(c.message, nullptr).kind, c.line) << c.what;
    EXPECT_EQ(http.dispatch(c.message, nullptr).kind, c.http) << c.what;
  }
  // Both framings answer this message, but the strict one with an error and the lenient one with
  // an ordinary result, so the kind alone could not tell them apart.
  EXPECT_EQ(http.dispatch(R"({"jsonrpc":"1.0","id":1,"method":"ping"})", nullptr).fault, Fault::MalformedMessage);
  EXPECT_EQ(line.dispatch(R"({"jsonrpc":"1.0","id":1,"method":"ping"})", nullptr).body,
            R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
}

TEST(Dispatcher, InitializeNegotiatesOnlyAmongTheNegotiatedVersions) {
  const Dispatcher d(both(true), catalogue());
  auto negotiated = [&](std::string_view asked) {
    const Outcome o = d.dispatch(req("initialize", R"("protocolVersion":")" + std::string(asked) + "\""), nullptr);
    // The prefix searched for is 19 characters long and a version is 10, so substr(at + 19, 10)
    // cuts out just the date.
    const size_t at = o.body.find(R"("protocolVersion":")");
    return o.body.substr(at + 19, 10);
  };
  EXPECT_EQ(negotiated("2024-11-05"), "2024-11-05");
  EXPECT_EQ(negotiated("2025-06-18"), "2025-06-18");
  EXPECT_EQ(negotiated("2026-07-28"), "2025-06-18");  // no handshake reaches the stateless era
  EXPECT_EQ(negotiated("2025-11-25"), "2025-06-18");  // not offered here
}

TEST(Dispatcher, StatelessWithoutTransportHeaders) {
  const Dispatcher d(both(false), catalogue());
  const Outcome list = d.dispatch(req("tools/list", kMeta), nullptr);
  EXPECT_EQ(list.era, Era::Stateless);
  EXPECT_EQ(list.version, "2026-07-28");
  EXPECT_NE(list.body.find(R"("resultType":"complete")"), std::string::npos);
  EXPECT_TRUE(list.body.ends_with("}\n"));
  // ping has a result in the negotiated era but does not exist in the stateless one, so the same
  // method name changes meaning with _meta.
  EXPECT_EQ(d.dispatch(req("ping", kMeta), nullptr).fault, Fault::MethodNotFound);
  // Naming the version is enough to select the stateless era. Leaving out the client capabilities
  // is then an error within that era, and the request's id is still given back.
  const Outcome noCaps = d.dispatch(
      req("tools/list", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"), nullptr);
  EXPECT_EQ(noCaps.fault, Fault::MalformedMeta);
  EXPECT_NE(noCaps.body.find(R"("id":1,"error":{"code":-32602)"), std::string::npos) << noCaps.body;
  // A _meta naming a negotiated version is that era's request.
  EXPECT_EQ(d.dispatch(req("ping", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"})"), nullptr).era,
            Era::Negotiated);
}

TEST(Dispatcher, DeferredCallsWrapTheToolResultInTheirEra) {
  const Dispatcher d(both(false), catalogue());
  const Outcome legacy = d.dispatch(req("tools/call", R"("name":"t","arguments":{"a":1})", R"("x")"), nullptr);
  ASSERT_EQ(legacy.kind, Outcome::Kind::Call);
  EXPECT_EQ(legacy.tool, "t");
  // The params reach the front end as the raw text that was sent, not encoded anew.
  EXPECT_EQ(legacy.call->params, R"({"name":"t","arguments":{"a":1}})");
  const json::Data result = json::Data::object({{"content", json::Data::array()}});
  EXPECT_EQ(legacy.call->answer(result), R"({"jsonrpc":"2.0","id":"x","result":{"content":[]}})" "\n");
  EXPECT_EQ(legacy.call->answer(std::string_view(R"({"content":[]})")),
            R"({"jsonrpc":"2.0","id":"x","result":{"content":[]}})" "\n");

  // The member is spelled NAME on purpose: the tool must still be found as "t".
  const Outcome modern = d.dispatch(req("tools/call", R"("NAME":"t",)" + kMeta, R"("y")"), nullptr);
  ASSERT_EQ(modern.kind, Outcome::Kind::Call);
  EXPECT_EQ(modern.tool, "t") << "the name bound as the registry binds it";
  const std::string complete =
      R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"deskrelay","version":"1.0.0"}},"resultType":"complete")";
  // Built, the members sort; encoded already, they follow the tool's.
  EXPECT_EQ(modern.call->answer(result),
            R"({"jsonrpc":"2.0","id":"y","result":{"_meta":{"io.modelcontextprotocol/serverInfo":)"
            R"({"name":"deskrelay","version":"1.0.0"}},"content":[],"resultType":"complete"}})" "\n");
  EXPECT_EQ(modern.call->answer(std::string_view(R"({"content":[]})")),
            R"({"jsonrpc":"2.0","id":"y","result":{"content":[],)" + complete + "}}\n");
  // An error carries neither resultType nor the server info, so its envelope has the same shape as
  // in the negotiated era.
  EXPECT_EQ(modern.call->error(-32000, "busy"), R"({"jsonrpc":"2.0","id":"y","error":{"code":-32000,"message":"busy"}})" "\n");
}

TEST(Dispatcher, CatalogueScopeAndInstructionsAreTheOffersChoice) {
  Offer o = both(false);
  o.catalogueScope = CacheScope::Private;
  // Zero is a value to be sent, not a sign that the member should be left out.
  o.ttlMs = 0;
  o.instructions = "Use get_chamado for one ticket.";
  const Dispatcher d(o, catalogue());
  const std::string list = d.dispatch(req("tools/list", kMeta), nullptr).body;
  EXPECT_NE(list.find(R"("cacheScope":"private")"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("ttlMs":0)"), std::string::npos) << list;
  const std::string discover = d.dispatch(req("server/discover", kMeta), nullptr).body;
  EXPECT_NE(discover.find(R"("instructions":"Use get_chamado for one ticket.")"), std::string::npos) << discover;
  // Discovery lists the whole offer in its own order, the stateless version included, unlike
  // initialize, which passes over that one.
  EXPECT_NE(discover.find(R"("supportedVersions":["2026-07-28","2025-06-18","2024-11-05"])"), std::string::npos);
}

}  // namespace
}  // namespace deskrelay::protocol
