// What clients see in OAuth mode: the metadata document, the challenges,
// the scope of each tool, and the checks of the four flags.
#include "http/oauth.h"

#include <gtest/gtest.h>

#include "protocol/json.h"

namespace deskrelay::http {
namespace {

// Sets the two URLs and leaves the claim name and allowBasic at their defaults, so tests change
// just what they are about.
OAuthOptions options(std::string issuer = "https://id.example.test",
                     std::string resource = "https://deskrelay.example.test/mcp") {
  OAuthOptions o;
  o.issuer = std::move(issuer);
  o.resource = std::move(resource);
  return o;
}

TEST(ProtectedResource, MetadataDocumentAndItsUrl) {
  const ProtectedResource pr(options());
  EXPECT_EQ(pr.metadataUrl(), "https://deskrelay.example.test/.well-known/oauth-protected-resource/mcp");
  // Compared as exact text, so the order counts too: the members come out sorted by name, although
  // the constructor lists "resource" first.
  EXPECT_EQ(pr.metadataDocument(),
            R"({"authorization_servers":["https://id.example.test"],"bearer_methods_supported":["header"],)"
            R"("resource":"https://deskrelay.example.test/mcp","resource_name":"deskrelay",)"
            R"("scopes_supported":["tickets:read","reports:read"]})");
  EXPECT_TRUE(protocol::json::valid(pr.metadataDocument()));

  // The port belongs to the origin and stays in front of the well-known path, while the resource's
  // own path moves behind it. The last two rows differ by the final slash and must give the same
  // URL.
  struct Case {
    const char* resource;
    const char* url;
  } cases[] = {
      {"https://d.test:8443/mcp", "https://d.test:8443/.well-known/oauth-protected-resource/mcp"},
      {"http://127.0.0.1:8080/mcp", "http://127.0.0.1:8080/.well-known/oauth-protected-resource/mcp"},
      {"https://d.test/team/mcp", "https://d.test/.well-known/oauth-protected-resource/team/mcp"},
      {"https://d.test/", "https://d.test/.well-known/oauth-protected-resource"},
      {"https://d.test", "https://d.test/.well-known/oauth-protected-resource"},
  };
  // The issuer is fixed because the metadata URL depends on the resource alone.
  for (const Case& c : cases) EXPECT_EQ(ProtectedResource(options("https://id.test", c.resource)).metadataUrl(), c.url);
}

TEST(ProtectedResource, Challenges) {
  const ProtectedResource pr(options());
  // The parameter shared by the three challenges. Its position differs: it comes before `scope` in
  // the first two and after it in the third.
  const std::string meta = "resource_metadata=\"https://deskrelay.example.test/.well-known/oauth-protected-resource/mcp\"";
  EXPECT_EQ(pr.challenge(), "Bearer " + meta + ", scope=\"tickets:read reports:read\"");
  EXPECT_EQ(pr.invalidTokenChallenge(),
            "Bearer error=\"invalid_token\", " + meta + ", scope=\"tickets:read reports:read\"");
  // Takes the scope from scopeForTool(), so this also checks that the report tool leads to
  // "reports:read" and not to the combined list.
  EXPECT_EQ(pr.insufficientScopeChallenge(scopeForTool("relatorio_chargeability")),
            "Bearer error=\"insufficient_scope\", scope=\"reports:read\", " + meta);
}

TEST(ProtectedResource, PathsAndPolicy) {
  EXPECT_TRUE(isResourceMetadataPath("/.well-known/oauth-protected-resource"));
  EXPECT_TRUE(isResourceMetadataPath("/.well-known/oauth-protected-resource/mcp"));
  // Paths are compared whole, so a trailing slash is already a different path.
  EXPECT_FALSE(isResourceMetadataPath("/.well-known/oauth-protected-resource/"));
  EXPECT_FALSE(isResourceMetadataPath("/.well-known/oauth-authorization-server"));
  OAuthOptions o = options();
  // A value other than the default, since "preferred_username" could not show that the option was
  // carried over.
  o.userClaim = "email";
  const TokenPolicy p = ProtectedResource(o).tokenPolicy();
  EXPECT_EQ(p.issuer, o.issuer);
  EXPECT_EQ(p.resource, o.resource);
  EXPECT_EQ(p.userClaim, "email");
  // tokenPolicy() does not set the leeway, so this pins the default that TokenPolicy brings along.
  EXPECT_EQ(p.leeway, std::chrono::seconds(60));
}

TEST(ToolScopes, EachToolNeedsItsScope) {
  // Two grants with one tool scope each, so that every real tool is allowed by one and refused by
  // the other. "openid" is a scope no tool asks for and must change nothing.
  TokenGrant tickets;
  tickets.scopes = {"tickets:read"};
  TokenGrant reports;
  reports.scopes = {"reports:read", "openid"};
  // The last row has an empty scope, which toolAllowed() accepts for any grant, so both columns
  // are true.
  struct Case {
    const char* tool;
    std::string_view scope;
    bool tickets, reports;
  } cases[] = {
      {"get_chamado", kTicketsScope, true, false},
      {"pesquisar_chamados", kTicketsScope, true, false},
      {"relatorio_chargeability", kReportsScope, false, true},
      {"no_such_tool", "", true, true},  // the dispatcher answers that one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(scopeForTool(c.tool), c.scope);
    EXPECT_EQ(toolAllowed(c.tool, tickets), c.tickets);
    EXPECT_EQ(toolAllowed(c.tool, reports), c.reports);
  }
}

// The flags as the options parser hands them over, then the final check.
std::expected<OAuthOptions, std::string> parse(std::vector<std::pair<std::string_view, std::string_view>> flags) {
  OAuthOptions o;
  for (auto [flag, value] : flags) {
    // Mirrors the real parser, which hands on just the names oauthFlag() knows. It also keeps a
    // mistyped flag in a test from passing as an expected error.
    if (oauthFlag(flag) == OAuthFlag::None) return std::unexpected("not ours");
    // Stops at the first bad flag, before the final check. An empty issuer is thus reported as a
    // missing value and not as one half of a pair.
    if (auto r = setOAuthFlag(o, flag, value); !r) return std::unexpected(r.error());
  }
  if (auto r = checkOAuthOptions(o); !r) return std::unexpected(r.error());
  return o;
}

TEST(OAuthFlags, ParsedAndChecked) {
  EXPECT_EQ(oauthFlag("--oauth-issuer"), OAuthFlag::WithValue);
  EXPECT_EQ(oauthFlag("--oauth-resource"), OAuthFlag::WithValue);
  EXPECT_EQ(oauthFlag("--oauth-user-claim"), OAuthFlag::WithValue);
  EXPECT_EQ(oauthFlag("--allow-basic"), OAuthFlag::WithoutValue);
  // --http belongs to the general options parser, so it must not be claimed here.
  EXPECT_EQ(oauthFlag("--http"), OAuthFlag::None);

  // Sets all four flags, and uses an issuer with a path to show that the path is accepted and
  // kept.
  const auto full = parse({{"--oauth-issuer", "https://id.example.test/realms/team"},
                           {"--oauth-resource", "https://deskrelay.example.test/mcp"},
                           {"--oauth-user-claim", "email"},
                           {"--allow-basic", ""}});
  // The streamed error() is evaluated just when the assertion fails, which is exactly when an
  // error exists to be read.
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->issuer, "https://id.example.test/realms/team");
  EXPECT_EQ(full->userClaim, "email");
  EXPECT_TRUE(full->allowBasic);
  EXPECT_TRUE(full->enabled());

  // No flags at all is a valid command line that leaves OAuth off.
  const auto off = parse({});
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->enabled());

  // The rows fail at different stages. The empty issuer and the claim "a\nb" (0x0a is below 0x20)
  // are refused by setOAuthFlag(). "go together" and "needs --oauth-issuer" come from
  // checkOAuthOptions() before any URL is examined. The other refusals come from
  // checkOutsideUrl(), where the quote is caught before libcurl parses anything. When both URLs
  // are given, the one not under test is valid, so the error can come from just one of them.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string_view>> flags;
    const char* error;  // a part of it; empty: accepted
  } cases[] = {
      {"http issuer on loopback", {{"--oauth-issuer", "http://127.0.0.1:4000"}, {"--oauth-resource", "http://[::1]:8080/mcp"}}, ""},
      {"http issuer elsewhere", {{"--oauth-issuer", "http://id.example.test"}, {"--oauth-resource", "https://d.test/mcp"}},
       "--oauth-issuer: plain http only to a loopback host"},
      {"a name that only starts like loopback", {{"--oauth-issuer", "http://localhost.example.test"}, {"--oauth-resource", "https://d.test/mcp"}},
       "--oauth-issuer: plain http only to a loopback host"},
      {"http resource elsewhere", {{"--oauth-issuer", "https://id.test"}, {"--oauth-resource", "http://d.test/mcp"}},
       "--oauth-resource: plain http only to a loopback host"},
      {"relative resource", {{"--oauth-issuer", "https://id.test"}, {"--oauth-resource", "/mcp"}}, "--oauth-resource: not an absolute URL"},
      {"no scheme", {{"--oauth-issuer", "id.test"}, {"--oauth-resource", "https://d.test/mcp"}}, "--oauth-issuer: not an absolute URL"},
      {"another scheme", {{"--oauth-issuer", "ftp://id.test"}, {"--oauth-resource", "https://d.test/mcp"}}, "an https URL"},
      {"issuer with a query", {{"--oauth-issuer", "https://id.test/?x=1"}, {"--oauth-resource", "https://d.test/mcp"}}, "query or fragment"},
      {"resource with a fragment", {{"--oauth-issuer", "https://id.test"}, {"--oauth-resource", "https://d.test/mcp#a"}}, "query or fragment"},
      {"issuer with credentials", {{"--oauth-issuer", "https://u:p@id.test"}, {"--oauth-resource", "https://d.test/mcp"}}, "credentials"},
      {"a quote in the resource", {{"--oauth-issuer", "https://id.test"}, {"--oauth-resource", "https://d.test/m\"cp"}}, "quote"},
      {"issuer alone", {{"--oauth-issuer", "https://id.test"}}, "go together"},
      {"resource alone", {{"--oauth-resource", "https://d.test/mcp"}}, "go together"},
      {"allow-basic without OAuth", {{"--allow-basic", ""}}, "--allow-basic needs --oauth-issuer"},
      {"user claim without OAuth", {{"--oauth-user-claim", "email"}}, "--oauth-user-claim needs --oauth-issuer"},
      {"empty issuer", {{"--oauth-issuer", ""}}, "--oauth-issuer: missing value"},
      {"a control character in the claim", {{"--oauth-user-claim", "a\nb"}}, "control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(c.flags);
    // `error` is a plain C string, so it is wrapped in a view to test for emptiness by content and
    // not by pointer.
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // Has to be an ASSERT: reading error() from a result that holds a value is undefined, so the
      // test must stop here.
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find(":p@"), std::string::npos);  // no password repeated
    }
  }
}

}  // namespace
}  // namespace deskrelay::http
