// The HTTP front end in OAuth mode, in process, with keys made in the test:
// the answer each refused token gets (those an authorization server will not
// sign for us), the service account behind a valid one, and Basic with and
// without --allow-basic.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "http/base64url.h"
#include "http/server.h"
#include "http/testing/jose_fixture.h"

namespace deskrelay::http {
namespace {

using testing::KeyKind;
using testing::TestKey;

constexpr std::string_view kIssuer = "https://id.example.test";
constexpr std::string_view kResource = "https://deskrelay.example.test/mcp";
// The full header value, compared as one string. Its metadata URL follows from kResource, so the
// two must be changed together.
constexpr std::string_view kInvalid =
    R"(Bearer error="invalid_token", resource_metadata="https://deskrelay.example.test/.well-known/oauth-protected-resource/mcp", scope="tickets:read reports:read")";
constexpr std::string_view kList =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_chamado","arguments":{}}})";

// The public half of `issuer` is published as "k1" by start(). `stranger` is never published, so
// its signatures match no key the server can fetch.
struct Keys {
  TestKey issuer{KeyKind::RSA}, stranger{KeyKind::RSA};
};
const Keys& keys() {
  // Built on first use and then shared, so the key set served by start() and the tokens signed in
  // the tests use the same pair, and RSA keys are not generated again for each test.
  static const Keys k;
  return k;
}

using Claims = std::map<std::string, std::string>;  // name -> raw JSON
// A claim set the server must accept, from which the refused cases are derived. Values are raw
// JSON, so strings bring their own quotes and times do not. The token was issued 5 seconds ago and
// has 600 seconds left, which leaves room for a slow test run.
Claims goodClaims() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return {{"iss", "\"" + std::string(kIssuer) + "\""},   {"aud", "\"" + std::string(kResource) + "\""},
          {"sub", "\"u-1\""},                              {"preferred_username", "\"ana.souza\""},
          {"client_id", "\"team-cli\""},                   {"scope", "\"tickets:read reports:read\""},
          {"iat", std::to_string(now - 5)},                {"nbf", std::to_string(now - 5)},
          {"exp", std::to_string(now + 600)}};
}
std::string encode(const Claims& c) {
  std::string s = "{";
  // A size above 1 means something already follows the opening brace, so a comma is due. The map
  // is sorted by name, so equal claims always give equal text. Nothing is escaped.
  for (const auto& [k, v] : c) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
  return s + "}";
}
std::string header(std::string_view alg, std::string_view kid) {
  return R"({"alg":")" + std::string(alg) + R"(","typ":"at+jwt","kid":")" + std::string(kid) + R"("})";
}
// The key and the `kid` are separate arguments, so a token can name a key other than the one that
// signed it.
std::string signedBy(const TestKey& key, std::string_view kid, const Claims& c) {
  return testing::signedToken(key, "RS256", header("RS256", kid), encode(c));
}
Claims changed(std::function<void(Claims&)> f) {
  // Starts from fresh good claims, so a case differs from an accepted token in what `f` changes,
  // apart from the time it was made.
  Claims c = goodClaims();
  f(c);
  return c;
}

class OAuthServer : public ::testing::Test {
 protected:
  void start(bool allowBasic) {
    const std::string meta = std::string(kIssuer) + "/.well-known/oauth-authorization-server";
    const std::string jwks = testing::jwks({keys().issuer.jwk("k1")});
    // The store fetches through this lambda instead of the network. `meta` and `jwks` are captured
    // by value because they are locals of start(), while the store lives on in the server.
    auto store = std::make_shared<KeyStore>(std::string(kIssuer),
                                            [meta, jwks](const std::string& url) -> std::expected<std::string, std::string> {
                                              if (url == meta) {
                                                return R"({"issuer":"https://id.example.test","jwks_uri":"https://id.example.test/jwks"})";
                                              }
                                              if (url == "https://id.example.test/jwks") return jwks;
                                              return std::unexpected("404");
                                            });
    // Loads the keys before the server exists, so the first request already finds "k1".
    ASSERT_TRUE(store->refresh());
    ServerConfig c;
    c.options.host = "127.0.0.1";
    c.options.oauth.issuer = kIssuer;
    c.options.oauth.resource = kResource;
    c.options.oauth.allowBasic = allowBasic;
    // The fake tool below echoes the user it runs as. "as service" in a reply therefore shows that
    // the call used this account and not the user named in the token.
    c.settings.user = "service";
    c.keys = store;
    c.log = false;
    ToolHost tools{.catalogue = R"({"tools":[{"name":"get_chamado"},{"name":"relatorio_chargeability"}]})",
                   .call = [](const std::optional<std::string>&, CallContext& ctx) {
                     return R"({"content":[{"type":"text","text":"as )" + ctx.settings.user + R"("}]})";
                   }};
    // The transport factory returns null, which is enough here because the fake tool never uses a
    // transport.
    auto s = Server::start(std::move(c), std::move(tools), [](std::function<bool()>) {
      return std::unique_ptr<helpdesk::Transport>();
    });
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    // run() gets its own thread, so that the test thread is free to send requests.
    runner_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    // stop() has to precede join(), which would otherwise wait on a run() that nobody ends. Both
    // guards matter: this also runs after a failed start(), and a second time when a test has
    // already called it.
    if (server_) server_->stop();
    if (runner_.joinable()) runner_.join();
  }
  httplib::Result call(const std::string& authorization) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers h{{"MCP-Protocol-Version", "2025-11-25"}};
    // An empty string sends no Authorization header at all, which is a different case from an
    // empty header.
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    return c.Post("/mcp", h, std::string(kList), "application/json");
  }

  std::unique_ptr<Server> server_;
  std::thread runner_;
};

TEST_F(OAuthServer, EachRefusedTokenIsAnsweredWithTheInvalidTokenChallenge) {
  start(false);
  const Keys& k = keys();
  // Used twice: its signature is put on another payload in the "tampered" case, and the unchanged
  // token is the accepted one at the end.
  const std::string good = signedBy(k.issuer, "k1", goodClaims());
  // Undoes the 5 seconds that goodClaims() subtracts from `iat`.
  const int64_t now = std::stoll(goodClaims()["iat"]) + 5;
  // Each case spoils one thing. An `exp` just 1 second past must already be refused, so the leeway
  // does not extend expiry, while `nbf` lies 120 seconds ahead, outside the 60-second leeway.
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"expired", signedBy(k.issuer, "k1", changed([&](Claims& c) { c["exp"] = std::to_string(now - 1); }))},
      {"nbf beyond the leeway", signedBy(k.issuer, "k1", changed([&](Claims& c) { c["nbf"] = std::to_string(now + 120); }))},
      {"wrong iss", signedBy(k.issuer, "k1", changed([](Claims& c) { c["iss"] = R"("https://evil.example.test")"; }))},
      {"wrong aud", signedBy(k.issuer, "k1", changed([](Claims& c) { c["aud"] = R"(["https://other.example.test/mcp"])"; }))},
      {"no exp", signedBy(k.issuer, "k1", changed([](Claims& c) { c.erase("exp"); }))},
      {"alg none", testing::signingInput(R"({"alg":"none","typ":"at+jwt"})", encode(goodClaims())) + "."},
      {"HS256 keyed with the public key's PEM",
       [&] {
         // The published public key serves as the HMAC secret here. A verifier that let the
         // token's `alg` decide how the key is used would find this signature correct.
         const std::string input = testing::signingInput(header("HS256", "k1"), encode(goodClaims()));
         return input + "." + base64urlEncode(testing::hmacSha256(k.issuer.publicPem(), input));
       }()},
      {"unknown kid signed by another key", signedBy(k.stranger, "k9", goodClaims())},
      {"tampered payload",
       testing::signingInput(header("RS256", "k1"), encode(changed([](Claims& c) { c["sub"] = "\"admin\""; }))) +
           good.substr(good.rfind('.'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("Bearer " + c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->get_header_value("WWW-Authenticate"), kInvalid);
    // Looks for the last 16 characters of the token, so the test also fails if the body repeats
    // just its tail.
    EXPECT_EQ(r->body.find(c.token.substr(c.token.size() - 16)), std::string::npos);
  }
  // The same token unchanged: the call runs as the service account.
  auto r = call("Bearer " + good);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->body.find("as service"), std::string::npos) << r->body;
}

TEST_F(OAuthServer, BasicOnlyWithAllowBasic) {
  struct Case {
    bool allow;
    int status;
    const char* body;
  } cases[] = {{false, 401, "sign in"}, {true, 200, "as ana"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow);
    // The server is started twice in one test, so the loop has to undo the first start itself.
    start(c.allow);
    auto r = call("Basic " + std::string("YW5hOnB3"));  // ana:pw
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.body), std::string::npos) << r->body;
    auto none = call("");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    // Index 1 asks for a second WWW-Authenticate header. With allow = false it must be empty (true
    // == !false); with allow = true it must be there.
    EXPECT_EQ(none->get_header_value("WWW-Authenticate", 1).empty(), !c.allow) << "Basic offered only when allowed";
    // Joins the thread before the next start() assigns to runner_, because assigning to a joinable
    // std::thread terminates the program. The fixture's own TearDown() afterwards finds nothing
    // left to do.
    TearDown();
    server_.reset();
  }
}

}  // namespace
}  // namespace deskrelay::http
