/*
 * Turns the OAuth command-line flags into checked options and, from those, into the fixed texts
 * that clients are shown. Control runs in a set order: the options parser classifies a flag with
 * oauthFlag(), stores it with setOAuthFlag(), and calls checkOAuthOptions() once after the last
 * flag. A ProtectedResource is then built from the result and computes its metadata URL and
 * document in the constructor, so later calls just return or join strings. The checks must come
 * first, because the URL splitting and the header quoting further down do no validation of their
 * own. Tool scopes are a separate lookup that needs no object.
 */
#include "http/oauth.h"

#include <strings.h>

#include "helpdesk/curl_api.h"
#include "helpdesk/loopback.h"
#include "protocol/json.h"

namespace deskrelay::http {

namespace json = protocol::json;

namespace {

// "scheme://authority" and the rest, of a URL checkOutsideUrl accepted.
std::pair<std::string_view, std::string_view> splitOrigin(std::string_view url) {
  const size_t authority = url.find("://");
  const size_t path = authority == std::string_view::npos ? url.size() : url.find('/', authority + 3);
  if (path == std::string_view::npos) return {url, {}};
  return {url.substr(0, path), url.substr(path)};
}

// Adds no escaping, so a value with a quote or backslash would end the header parameter early.
// URLs have to pass checkOutsideUrl() before they get here.
std::string quoted(std::string_view name, std::string_view value) {
  // The values are our own URLs (checked to hold no quote or backslash) and scopes.
  return std::string(name) + "=\"" + std::string(value) + "\"";
}

}  // namespace

// The names here must match the branches of setOAuthFlag(): one added here alone is accepted by
// the parser and then fails there as an unknown option.
OAuthFlag oauthFlag(std::string_view flag) {
  if (flag == "--oauth-issuer" || flag == "--oauth-resource" || flag == "--oauth-user-claim") {
    return OAuthFlag::WithValue;
  }
  if (flag == "--allow-basic") return OAuthFlag::WithoutValue;
  return OAuthFlag::None;
}

std::expected<void, std::string> setOAuthFlag(OAuthOptions& o, std::string_view flag, std::string_view value) {
  const std::string f(flag);
  // An inline "--oauth-issuer=" reaches this point with an empty value. --allow-basic is exempt,
  // since its value is empty by design.
  if (oauthFlag(flag) == OAuthFlag::WithValue && value.empty()) return std::unexpected(f + ": missing value");
  if (flag == "--oauth-issuer") {
    o.issuer = std::string(value);
  } else if (flag == "--oauth-resource") {
    o.resource = std::string(value);
  } else if (flag == "--oauth-user-claim") {
    // Counts bytes, not characters, and a name of exactly 100 bytes still passes.
    if (value.size() > 100) return std::unexpected(f + ": a claim name of at most 100 bytes");
    for (const char c : value) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // names would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return std::unexpected(f + ": a claim name without control characters");
      }
    }
    o.userClaim = std::string(value);
  } else if (flag == "--allow-basic") {
    o.allowBasic = true;
  } else {
    return std::unexpected("unknown option \"" + f + "\"");
  }
  return {};
}

std::expected<void, std::string> checkOutsideUrl(std::string_view url, std::string_view what) {
  const std::string w(what);
  // Scans the raw text before libcurl sees it, because the URL is later copied into headers as
  // written and not as libcurl would normalise it.
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\') {
      return std::unexpected(w + ": a URL with a space, quote, backslash or control character");
    }
  }
  auto loaded = helpdesk::curlApi();
  if (!loaded) return std::unexpected(w + ": " + loaded.error());
  const helpdesk::CurlApi& api = **loaded;
  CURLU* u = api.url();
  if (u == nullptr) return std::unexpected(w + ": out of memory");
  // libcurl allocates the returned string, so it is released with libcurl's own free whenever it
  // is set, here and in `get` below.
  auto has = [&](CURLUPart part) {
    char* p = nullptr;
    const bool present = api.url_get(u, part, &p, 0) == CURLUE_OK && p != nullptr;
    if (p != nullptr) api.free(p);
    return present;
  };
  auto get = [&](CURLUPart part) {
    char* p = nullptr;
    std::string s;
    if (api.url_get(u, part, &p, 0) == CURLUE_OK && p != nullptr) s = p;
    if (p != nullptr) api.free(p);
    return s;
  };
  const std::string text(url);
  // Starts as success. The chain below sets it instead of returning, so that the one url_cleanup()
  // after it runs for each outcome.
  std::expected<void, std::string> verdict;
  // With flags 0 libcurl neither guesses nor defaults a scheme, so "id.test" and "/mcp" both fail
  // here.
  if (const CURLUcode uc = api.url_set(u, CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK) {
    verdict = std::unexpected(w + ": not an absolute URL (" + api.url_strerror(uc) + ")");
  } else if (has(CURLUPART_USER) || has(CURLUPART_PASSWORD)) {
    verdict = std::unexpected(w + ": a URL with credentials in it");
  } else if (has(CURLUPART_QUERY) || has(CURLUPART_FRAGMENT) || text.find('#') != std::string::npos) {
    verdict = std::unexpected(w + ": a URL with a query or fragment");
  } else if (const std::string scheme = get(CURLUPART_SCHEME); strcasecmp(scheme.c_str(), "https") == 0) {
    // fine anywhere
  } else if (strcasecmp(scheme.c_str(), "http") != 0) {
    verdict = std::unexpected(w + ": an https URL (or http to a loopback host)");
  } else if (!helpdesk::isLoopbackHost(get(CURLUPART_HOST))) {
    verdict = std::unexpected(w + ": plain http only to a loopback host; use https");
  }
  api.url_cleanup(u);
  // Origins and paths are later taken from the text as written.
  if (verdict && url.find("://") == std::string_view::npos) {
    // Replaces a passing verdict but leaves an earlier error alone, since that one says more
    // exactly what is wrong.
    verdict = std::unexpected(w + ": not an absolute URL");
  }
  return verdict;
}

std::expected<void, std::string> checkOAuthOptions(const OAuthOptions& o) {
  // The two emptiness tests differ exactly when one of the pair is given without the other.
  if (o.issuer.empty() != o.resource.empty()) {
    return std::unexpected("--oauth-issuer and --oauth-resource go together");
  }
  if (!o.enabled()) {
    if (o.allowBasic) return std::unexpected("--allow-basic needs --oauth-issuer");
    // No record is kept that the flag was given; a claim that differs from the default stands for
    // it.
    if (o.userClaim != OAuthOptions{}.userClaim) return std::unexpected("--oauth-user-claim needs --oauth-issuer");
    return {};
  }
  if (auto r = checkOutsideUrl(o.issuer, "--oauth-issuer"); !r) return r;
  if (auto r = checkOutsideUrl(o.resource, "--oauth-resource"); !r) return r;
  return {};
}

std::string_view oauthUsage() {
  return "                 [--oauth-issuer ISSUER_URL --oauth-resource RESOURCE_URL\n"
         "                  [--oauth-user-claim NAME] [--allow-basic]]\n";
}

bool isResourceMetadataPath(std::string_view path) { return path == kMetadataPath || path == kMetadataPathMcp; }

std::string_view scopeForTool(std::string_view tool) {
  if (tool == "get_chamado" || tool == "pesquisar_chamados") return kTicketsScope;
  if (tool == "relatorio_chargeability") return kReportsScope;
  return {};
}

bool toolAllowed(std::string_view tool, const TokenGrant& grant) {
  const std::string_view scope = scopeForTool(tool);
  // A name without a scope passes for any grant, so an unknown tool is not reported as a missing
  // permission.
  return scope.empty() || grant.allows(scope);
}

ProtectedResource::ProtectedResource(const OAuthOptions& o) : options_(o) {
  // `origin` and `path` point into `o.resource`, not into the copy in options_. That is enough, as
  // both are used up before the constructor returns.
  const auto [origin, path] = splitOrigin(o.resource);
  metadataUrl_ = std::string(origin) + std::string(kMetadataPath) + (path == "/" ? "" : std::string(path));
  document_ = json::Data::object({
                                     {"resource", o.resource},
                                     {"authorization_servers", json::Data::array({o.issuer})},
                                     {"scopes_supported", json::Data::array({kTicketsScope, kReportsScope})},
                                     {"bearer_methods_supported", json::Data::array({"header"})},
                                     {"resource_name", kResourceName},
                                 })
                  .encode();
}

std::string ProtectedResource::challenge() const {
  // Carries no `error` parameter, because a request without credentials has not presented a bad
  // token.
  return "Bearer " + quoted("resource_metadata", metadataUrl_) + ", " + quoted("scope", kAllScopes);
}

std::string ProtectedResource::invalidTokenChallenge() const {
  return "Bearer " + quoted("error", "invalid_token") + ", " + quoted("resource_metadata", metadataUrl_) +
         ", " + quoted("scope", kAllScopes);
}

std::string ProtectedResource::insufficientScopeChallenge(std::string_view scope) const {
  // Names the scope the refused tool needs, not kAllScopes, so the client knows what to ask for.
  return "Bearer " + quoted("error", "insufficient_scope") + ", " + quoted("scope", scope) + ", " +
         quoted("resource_metadata", metadataUrl_);
}

TokenPolicy ProtectedResource::tokenPolicy() const {
  // Fields not set here, such as the leeway, keep the defaults of TokenPolicy.
  TokenPolicy p;
  p.issuer = options_.issuer;
  p.resource = options_.resource;
  p.userClaim = options_.userClaim;
  return p;
}

}  // namespace deskrelay::http
