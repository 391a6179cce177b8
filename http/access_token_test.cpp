// Access tokens judged against keys made in the test: one accepted token per
// algorithm, then a table of tokens that each differ from an accepted one
// in one way and must be refused as invalid.
#include "http/access_token.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "http/base64url.h"
#include "http/jwt.h"
#include "http/testing/jose_fixture.h"
#include "protocol/json.h"

namespace deskrelay::http {
namespace {

using namespace std::chrono_literals;
using testing::KeyKind;
using testing::TestKey;

// Used both in the claims and in the policy, so the accepted token matches exactly and a case can
// break one of them alone.
constexpr std::string_view kIssuer = "https://id.example.test";
constexpr std::string_view kResource = "https://deskrelay.example.test/mcp";
// A fixed time instead of the real clock lets the cases sit exactly on the expiry and leeway
// boundaries.
const std::chrono::system_clock::time_point kNow{1'800'000'000s};

// Keys made once for the whole file: RSA generation is slow.
struct Keys {
  // The stranger has the same kind as rsa but is a separate key, so a failure with it comes from
  // the key and not from the algorithm.
  TestKey rsa{KeyKind::RSA}, pss{KeyKind::RSA_PSS}, ec{KeyKind::EC}, stranger{KeyKind::RSA};
};
// The function-local static is built on first use, so the keys are generated once, when a test
// first needs them.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The issuer's published set: the stranger's key is not in it.
class StaticKeys final : public KeySource {
 public:
  explicit StaticKeys(std::string jwks) : set_(*parseJwks(jwks)) {}
  std::expected<PublicKey, KeyMiss> key(std::string_view kid, Algorithm alg) override {
    // find gives a null pointer when no key fits both the kid and the algorithm. The miss then
    // carries noKeys = false, which validateAccessToken reports as Invalid.
    if (const PublicKey* k = set_.find(kid, alg)) return *k;
    return std::unexpected(KeyMiss{false, "no such key"});
  }

 private:
  KeySet set_;
};

StaticKeys& issuerKeys() {
  // The RSA key is published twice: as "rsa" without an alg, where both RS256 and PS256 may use
  // it, and as "rsa-ps-only" with an alg of PS256. The second entry lets a test show that the
  // key's own alg restricts it although the key material is the same.
  static StaticKeys s(testing::jwks({keys().rsa.jwk("rsa"), keys().pss.jwk("pss"), keys().ec.jwk("ec"),
                                     keys().rsa.jwk("rsa-ps-only", R"(,"alg":"PS256")")}));
  return s;
}

// Claims as name -> raw JSON, so one case can change, add or drop one.
using Claims = std::map<std::string, std::string>;
Claims goodClaims() {
  // Must stay equal to kNow, or the dates below no longer lie around the moment at which judge
  // evaluates the token.
  const int64_t now = 1'800'000'000;
  return {{"iss", "\"" + std::string(kIssuer) + "\""},
          {"aud", "\"" + std::string(kResource) + "\""},
          {"sub", "\"u-123\""},
          {"preferred_username", "\"ana.souza\""},
          {"client_id", "\"team-cli\""},
          {"scope", "\"tickets:read reports:read\""},
          {"iat", std::to_string(now - 10)},
          {"nbf", std::to_string(now - 10)},
          {"exp", std::to_string(now + 3600)}};
}
// Values are pasted in as they are, so a string must bring its own quotes: the pair exp and 5
// gives {"exp":5}. The length test puts a comma before all members but the first, as s holds just
// the brace then. Being a map, Claims cannot hold one name twice.
std::string encode(const Claims& c) {
  std::string s = "{";
  for (const auto& [k, v] : c) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
  return s + "}";
}
// The arguments are inserted without escaping. The three members are always written, so cases that
// lack typ or add a member spell out their header by hand.
std::string header(std::string_view alg, std::string_view kid, std::string_view typ = "at+jwt") {
  return R"({"alg":")" + std::string(alg) + R"(","typ":")" + std::string(typ) + R"(","kid":")" +
         std::string(kid) + R"("})";
}
// The common case: RS256 with the published "rsa" key, so that the claims alone decide the
// verdict.
std::string rsaToken(const Claims& c) {
  return testing::signedToken(keys().rsa, "RS256", header("RS256", "rsa"), encode(c));
}
// Replaces the claim or adds it if goodClaims has none. The raw JSON form makes the type part of
// the case: 1800003600 is a date, while the same digits in quotes are refused.
Claims with(std::string name, std::string raw) {
  Claims c = goodClaims();
  c[std::move(name)] = std::move(raw);
  return c;
}
Claims without(const std::string& name) {
  Claims c = goodClaims();
  c.erase(name);
  return c;
}

// userClaim and leeway keep their defaults, preferred_username and 60 seconds, on which the
// expected users and the boundary dates below depend.
TokenPolicy policy() {
  TokenPolicy p;
  p.issuer = std::string(kIssuer);
  p.resource = std::string(kResource);
  return p;
}

// Judges at kNow against the published set. Tests that need another key source must call
// validateAccessToken themselves.
std::expected<TokenGrant, TokenRefusal> judge(std::string_view token, const TokenPolicy& p = policy()) {
  return validateAccessToken(token, p, issuerKeys(), kNow);
}

TEST(AccessToken, EachAlgorithmWithItsKeyIsAccepted) {
  struct Case {
    const char* name;
    // A reference is enough, since the keys live in the static of keys() and outlast the table.
    const TestKey& key;
    std::string_view alg, kid;
  } cases[] = {
      {"RS256", keys().rsa, "RS256", "rsa"},
      {"PS256 with an RSA key", keys().rsa, "PS256", "rsa"},
      {"PS256 with an RSA-PSS key", keys().pss, "PS256", "pss"},
      {"PS256 with a key that names PS256", keys().rsa, "PS256", "rsa-ps-only"},
      {"ES256", keys().ec, "ES256", "ec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = judge(testing::signedToken(c.key, c.alg, header(c.alg, c.kid), encode(goodClaims())));
    // ASSERT rather than EXPECT: the lines below dereference g, which is not allowed when it holds
    // an error.
    ASSERT_TRUE(g.has_value()) << g.error().reason;
    EXPECT_EQ(g->user, "ana.souza");
    EXPECT_EQ(g->client, "team-cli");
    EXPECT_EQ(g->scopes, (std::vector<std::string>{"tickets:read", "reports:read"}));
    EXPECT_EQ(g->expires, kNow + 3600s);
  }
}

// Besides being refused, a token must be refused for the expected reason. Otherwise a case could
// pass because some earlier check caught it and the check it is meant for would go untested.
TEST(AccessToken, RefusedTokensAreInvalid) {
  const Keys& k = keys();
  const std::string good = rsaToken(goodClaims());
  // The header and payload parts without the last dot and the signature, so a case can attach a
  // signature of its own.
  const std::string goodInput = good.substr(0, good.rfind('.'));
  struct Case {
    const char* name;
    const char* why;  // a part of the reason logged
    // Deferred so that a token is built inside the loop, under the trace that names its case.
    std::function<std::string()> token;
  } cases[] = {
      {"expired", "expired", [] { return rsaToken(with("exp", "1799999999")); }},
      {"expiring this very second", "expired", [] { return rsaToken(with("exp", "1800000000")); }},
      {"nbf beyond the leeway", "(nbf)", [] { return rsaToken(with("nbf", "1800000061")); }},
      {"iat beyond the leeway", "(iat)", [] { return rsaToken(with("iat", "1800000061")); }},
      {"wrong iss", "iss", [] { return rsaToken(with("iss", "\"https://evil.example.test\"")); }},
      {"iss differing by a slash", "iss", [] { return rsaToken(with("iss", "\"https://id.example.test/\"")); }},
      {"wrong aud", "aud", [] { return rsaToken(with("aud", "\"https://other.example.test/mcp\"")); }},
      {"aud array without the resource", "aud", [] { return rsaToken(with("aud", R"(["https://other.example.test/mcp"])")); }},
      {"aud array with a non-string", "aud", [] { return rsaToken(with("aud", R"(["https://deskrelay.example.test/mcp",1])")); }},
      {"no aud", "aud", [] { return rsaToken(without("aud")); }},
      {"no exp", "no exp", [] { return rsaToken(without("exp")); }},
      {"exp as a string", "exp is not a date", [] { return rsaToken(with("exp", "\"1800003600\"")); }},
      {"no user and no sub", "no user", [] {
         // Both claims have to go: with either one left, the token would still name a user.
         Claims c = without("sub");
         c.erase("preferred_username");
         return rsaToken(c);
       }},
      {"alg none, unsigned", "not signed",
       [] { return testing::signingInput(R"({"alg":"none","typ":"at+jwt"})", encode(goodClaims())) + "."; }},
      {"alg none with a signature", "alg",
       [&] {
         // The signature part is filled so that the token does not stop at "not signed" like the
         // case above, but gets as far as the check of alg.
         return testing::signingInput(R"({"alg":"none","typ":"at+jwt","kid":"rsa"})", encode(goodClaims())) + "." +
                base64urlEncode("x");
       }},
      {"HS256 keyed with the public key's PEM", "alg",
       [&] {
         // The HMAC is correct for a verifier that would take the public key's text as the shared
         // secret. The refusal must come from alg, before a key is even looked up.
         const std::string input = testing::signingInput(header("HS256", "rsa"), encode(goodClaims()));
         return input + "." + base64urlEncode(testing::hmacSha256(k.rsa.publicPem(), input));
       }},
      {"unknown kid signed by another key", "no such key",
       [&] { return testing::signedToken(k.stranger, "RS256", header("RS256", "stranger"), encode(goodClaims())); }},
      {"known kid signed by another key", "signature",
       [&] { return testing::signedToken(k.stranger, "RS256", header("RS256", "rsa"), encode(goodClaims())); }},
      {"RS256 with a key that names PS256", "no such key",
       [&] { return testing::signedToken(k.rsa, "RS256", header("RS256", "rsa-ps-only"), encode(goodClaims())); }},
      {"ES256 naming an RSA key", "no such key",
       [&] { return testing::signedToken(k.ec, "ES256", header("ES256", "rsa"), encode(goodClaims())); }},
      {"tampered payload", "signature",
       [&] {
         // Keeps the leading dot, so it can be appended directly to a signing input.
         const std::string sig = good.substr(good.rfind('.'));
         // The header is the same as in the good token and the claims differ in sub, so the old
         // signature no longer covers what is sent.
         return testing::signingInput(header("RS256", "rsa"), encode(with("sub", "\"admin\""))) + sig;
       }},
      {"signature of another input", "signature", [&] { return goodInput + "." + base64urlEncode(k.rsa.sign("RS256", "x.y")); }},
      {"ES256 signature of the wrong length", "signature",
       [&] {
         // The signature made here is right for this input; the one zero byte added to it below
         // makes the length wrong.
         const std::string input = testing::signingInput(header("ES256", "ec"), encode(goodClaims()));
         return input + "." + base64urlEncode(k.ec.sign("ES256", input) + std::string(1, '\0'));
       }},
      {"typ missing", "typ",
       [&] { return testing::signedToken(k.rsa, "RS256", R"({"alg":"RS256","kid":"rsa"})", encode(goodClaims())); }},
      {"typ of an ID token", "typ",
       [&] { return testing::signedToken(k.rsa, "RS256", header("RS256", "rsa", "id+jwt"), encode(goodClaims())); }},
      {"critical header extension", "critical",
       [&] {
         // The header also carries the "exp" member that crit lists, so the refusal is due to crit
         // itself and not to a listed name that is missing.
         return testing::signedToken(k.rsa, "RS256", R"({"alg":"RS256","typ":"at+jwt","kid":"rsa","crit":["exp"],"exp":1})",
                                     encode(goodClaims()));
       }},
      {"iss given twice", "twice",
       [&] {
         // substr(1) drops the opening brace of the good claims, so the foreign iss comes first
         // and the right one follows later. A text is needed for this, since the map cannot repeat
         // a name.
         const std::string claims = R"({"iss":"https://evil.example.test",)" + encode(goodClaims()).substr(1);
         return testing::signedToken(k.rsa, "RS256", header("RS256", "rsa"), claims);
       }},
      {"claims not an object", "not a JSON object", [&] { return testing::signedToken(k.rsa, "RS256", header("RS256", "rsa"), "[1]"); }},
      {"padding in a part", "base64url", [&] { return good + "="; }},
      {"four parts", "three", [&] { return good + ".e30"; }},
      {"longer than 16 KiB", "longer than 16384",
       [] { return rsaToken(with("pad", "\"" + std::string(kMaxTokenBytes, 'a') + "\"")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the last check in this loop searches the reason for the token's
    // final 20 characters, or for the whole token if it is shorter.
    const std::string token = c.token();
    const auto g = judge(token);
    // Must stop the test when the token was accepted, as error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().kind, TokenRefusal::Kind::Invalid);
    // npos would mean that the expected words are not in the reason, so another check refused the
    // token.
    EXPECT_NE(g.error().reason.find(c.why), std::string::npos) << g.error().reason;
    // The reason goes to the log: no piece of the token in it.
    EXPECT_EQ(g.error().reason.find(token.substr(token.size() > 20 ? token.size() - 20 : 0)), std::string::npos);
  }
}

// The accepted side of the boundaries: 1800000060 is exactly kNow plus the 60 seconds of leeway
// and passes, where the table of refused tokens uses 1800000061. For exp, half a second after kNow
// is enough, which shows that the fraction is not cut off.
TEST(AccessToken, ClockLeewayAndDateForms) {
  struct Case {
    const char* name;
    Claims claims;
    bool accepted;
  } cases[] = {
      {"nbf just inside the leeway", with("nbf", "1800000060"), true},
      {"iat just inside the leeway", with("iat", "1800000060"), true},
      {"no nbf, no iat", [] {
         // Drops both optional dates, leaving exp as the one date in the token.
         Claims c = without("nbf");
         c.erase("iat");
         return c;
       }(), true},
      {"fractional exp", with("exp", "1800000000.5"), true},
      {"exponent exp", with("exp", "1.8000036e9"), true},
      {"nbf a string", with("nbf", "\"0\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = judge(rsaToken(c.claims));
    // The reason is read just when g holds an error, so the message is valid for both outcomes.
    EXPECT_EQ(g.has_value(), c.accepted) << (g ? "" : g.error().reason);
  }
}

// Accepted tokens whose claims take different forms. A row gives the whole expected identity, so a
// fallback that wrongly changes another field shows up as well.
TEST(AccessToken, IdentityScopesAndAudienceForms) {
  struct Case {
    const char* name;
    Claims claims;
    std::string userClaim;
    std::string user, client;
    std::vector<std::string> scopes;
  } cases[] = {
      {"defaults", goodClaims(), "preferred_username", "ana.souza", "team-cli", {"tickets:read", "reports:read"}},
      {"sub when the user claim is absent", without("preferred_username"), "preferred_username", "u-123", "team-cli",
       {"tickets:read", "reports:read"}},
      {"a claim of the deployment's choice", with("email", "\"ana@example.test\""), "email", "ana@example.test",
       "team-cli", {"tickets:read", "reports:read"}},
      {"azp when there is no client_id", [] {
         // client_id has to be removed, because azp is consulted when client_id gives nothing.
         Claims c = without("client_id");
         c["azp"] = "\"desktop\"";
         return c;
       }(), "preferred_username", "ana.souza", "desktop", {"tickets:read", "reports:read"}},
      {"scp array", [] {
         // scope has to be removed too; while it is present, scp is not read.
         Claims c = without("scope");
         c["scp"] = R"(["tickets:read"])";
         return c;
       }(), "preferred_username", "ana.souza", "team-cli", {"tickets:read"}},
      {"extra spaces in scope", with("scope", "\" tickets:read  \""), "preferred_username", "ana.souza", "team-cli",
       {"tickets:read"}},
      {"no scopes at all", without("scope"), "preferred_username", "ana.souza", "team-cli", {}},
      {"aud array with the resource", with("aud", R"(["https://x.test","https://deskrelay.example.test/mcp"])"),
       "preferred_username", "ana.souza", "team-cli", {"tickets:read", "reports:read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenPolicy p = policy();
    // Names the claim to take the user from; in the email row this must win although
    // preferred_username is still in the token.
    p.userClaim = c.userClaim;
    const auto g = judge(rsaToken(c.claims), p);
    ASSERT_TRUE(g.has_value()) << g.error().reason;
    EXPECT_EQ(g->user, c.user);
    EXPECT_EQ(g->client, c.client);
    EXPECT_EQ(g->scopes, c.scopes);
  }
}

// The typ value varies in case and in its media type prefix while the rest of the token stays
// good, so a refusal can be traced to typ.
TEST(AccessToken, TypeIsComparedWithoutCaseAndMediaPrefix) {
  for (const char* typ : {"at+jwt", "JWT", "jwt", "AT+JWT", "application/at+jwt"}) {
    SCOPED_TRACE(typ);
    const auto g = judge(testing::signedToken(keys().rsa, "RS256", header("RS256", "rsa", typ), encode(goodClaims())));
    EXPECT_TRUE(g.has_value());
  }
}

TEST(AccessToken, NoKeysYetIsNotTheTokensFault) {
  struct Empty final : KeySource {
    // noKeys = true is what sets this miss apart from the one in StaticKeys, which has a set but
    // no matching key.
    std::expected<PublicKey, KeyMiss> key(std::string_view, Algorithm) override {
      return std::unexpected(KeyMiss{true, "no keys of the issuer yet: connection refused"});
    }
  } empty;
  // The token is a good one, so the result depends on the key source alone. The kind must become
  // NoKeys, which callers answer with 503 and not 401, and the source's reason must arrive
  // unchanged.
  const auto g = validateAccessToken(rsaToken(goodClaims()), policy(), empty, kNow);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind, TokenRefusal::Kind::NoKeys);
  EXPECT_EQ(g.error().reason, "no keys of the issuer yet: connection refused");
}

}  // namespace
}  // namespace deskrelay::http
