/*
 * Finds where an issuer publishes its keys by trying candidate metadata URLs until one document
 * passes. metadataUrls derives the list from the issuer's text, discoverJwksUri fetches each
 * through the caller's Fetcher, and readMetadata judges the body. A failed fetch and a refused
 * document are treated alike: the reason is noted and the next URL is tried.
 */
#include "http/discovery.h"

#include <algorithm>

#include "helpdesk/loopback.h"
#include "http/json_member.h"
#include "http/oauth.h"
#include "protocol/json.h"

namespace deskrelay::http {

namespace json = protocol::json;

namespace {

constexpr std::string_view kOAuth = "/.well-known/oauth-authorization-server";
constexpr std::string_view kOpenId = "/.well-known/openid-configuration";

std::expected<std::string, std::string> readMetadata(std::string_view document, const std::string& issuer) {
  const auto doc = json::Document::parse(document);
  if (!doc || !doc->root().isObject()) return std::unexpected("not a JSON object");
  const Member iss = member(doc->root(), "issuer");
  // Compared byte for byte with the issuer as given: metadataUrls drops trailing slashes, but only
  // to build URLs, so a document whose issuer differs by one slash is refused.
  if (!iss.value.valid() || !iss.value.isString() || iss.value.text() != issuer) {
    return std::unexpected("its issuer is not " + issuer);
  }
  const Member jwks = member(doc->root(), "jwks_uri");
  if (!jwks.value.valid() || !jwks.value.isString() || jwks.value.text().empty()) {
    return std::unexpected("it has no jwks_uri");
  }
  std::string uri(jwks.value.text());
  if (auto ok = checkOutsideUrl(uri, "jwks_uri"); !ok) return std::unexpected(ok.error());
  return uri;
}

}  // namespace

std::vector<std::string> metadataUrls(std::string_view issuer) {
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  const size_t scheme = issuer.find("://");
  // The 3 skips "://", so the slash found starts the path. With host h and path /t1, origin ends
  // after h and path is "/t1"; without a path, origin is the whole issuer and add drops the
  // repeats.
  const size_t pathAt = scheme == std::string_view::npos ? std::string_view::npos : issuer.find('/', scheme + 3);
  const std::string_view origin = issuer.substr(0, pathAt);
  const std::string_view path = pathAt == std::string_view::npos ? std::string_view() : issuer.substr(pathAt);
  std::vector<std::string> urls;
  auto add = [&](std::string u) {
    if (std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(std::move(u));
  };
  add(std::string(origin) + std::string(kOAuth) + std::string(path));
  add(std::string(issuer) + std::string(kOAuth));
  add(std::string(issuer) + std::string(kOpenId));
  add(std::string(origin) + std::string(kOpenId) + std::string(path));
  return urls;
}

std::expected<std::string, std::string> discoverJwksUri(const std::string& issuer, const Fetcher& fetch) {
  std::string why;
  for (const std::string& url : metadataUrls(issuer)) {
    auto body = fetch(url);
    auto uri = body ? readMetadata(*body, issuer) : std::unexpected(body.error());
    if (uri) return uri;
    why += (why.empty() ? "" : "; ") + url + ": " + uri.error();
  }
  return std::unexpected("no metadata of " + issuer + " could be read (" + why + ")");
}

}  // namespace deskrelay::http
