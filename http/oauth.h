// The face the HTTP front end shows in OAuth mode (RFC 9728, RFC 6750):
// the four command-line flags and their checks, the protected-resource
// metadata and where it is served, the WWW-Authenticate challenges, and the
// scope each tool needs. Pure: no I/O, nothing kept between calls.
#ifndef DESKRELAY_HTTP_OAUTH_H_
#define DESKRELAY_HTTP_OAUTH_H_

#include <expected>
#include <string>
#include <string_view>

#include "http/access_token.h"

namespace deskrelay::http {

inline constexpr std::string_view kTicketsScope = "tickets:read";
inline constexpr std::string_view kReportsScope = "reports:read";
inline constexpr std::string_view kAllScopes = "tickets:read reports:read";
inline constexpr std::string_view kResourceName = "deskrelay";

// The two paths the metadata is served at.
inline constexpr std::string_view kMetadataPath = "/.well-known/oauth-protected-resource";
inline constexpr std::string_view kMetadataPathMcp = "/.well-known/oauth-protected-resource/mcp";

struct OAuthOptions {
  std::string issuer;    // --oauth-issuer; empty: OAuth is off
  std::string resource;  // --oauth-resource
  std::string userClaim = "preferred_username";  // --oauth-user-claim
  bool allowBasic = false;                       // --allow-basic
  bool enabled() const { return !issuer.empty(); }
};

// How the options parser treats `flag` ("--oauth-issuer", without "=VALUE").
enum class OAuthFlag { None, WithValue, WithoutValue };
OAuthFlag oauthFlag(std::string_view flag);

// Records one flag (its value empty for --allow-basic). Errors name the flag.
std::expected<void, std::string> setOAuthFlag(OAuthOptions& o, std::string_view flag, std::string_view value);

// After the whole command line: --oauth-issuer and --oauth-resource go
// together; the other two need them; ISSUER_URL is https, or http on a
// loopback host, without credentials, query or fragment; RESOURCE_URL
// likewise absolute.
std::expected<void, std::string> checkOAuthOptions(const OAuthOptions& o);

// The usage lines of the four flags.
std::string_view oauthUsage();

// A URL of something outside that deskrelay will fetch or name (`what`
// heads the error): https, or http on a loopback host; no user-info, query
// or fragment, and nothing a quoted header value could not carry.
std::expected<void, std::string> checkOutsideUrl(std::string_view url, std::string_view what);

// Paths of the HTTP requests that show the metadata (with or without credentials).
bool isResourceMetadataPath(std::string_view path);

// The scope `tool` needs: tickets:read, reports:read, or empty for a name
// that is no tool (the dispatcher answers those).
std::string_view scopeForTool(std::string_view tool);
bool toolAllowed(std::string_view tool, const TokenGrant& grant);

// Everything shown to clients, built once from checked options.
class ProtectedResource {
 public:
  explicit ProtectedResource(const OAuthOptions& o);

  // `resource`'s origin + kMetadataPath + its path (RFC 9728 section 3.1):
  // ".../.well-known/oauth-protected-resource/mcp" for a resource ".../mcp".
  const std::string& metadataUrl() const { return metadataUrl_; }
  // The JSON document (Content-Type application/json).
  const std::string& metadataDocument() const { return document_; }

  // 401 without credentials.
  std::string challenge() const;
  // 401 for a token refused.
  std::string invalidTokenChallenge() const;
  // 403 for a tool the token does not allow.
  std::string insufficientScopeChallenge(std::string_view scope) const;

  TokenPolicy tokenPolicy() const;

 private:
  OAuthOptions options_;
  std::string metadataUrl_;
  std::string document_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_OAUTH_H_
