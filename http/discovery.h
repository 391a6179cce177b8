// Where an authorization server publishes its keys: its metadata (RFC 8414,
// or OpenID Connect Discovery when that is all it serves), whose `issuer`
// must be the issuer asked for and whose `jwks_uri` is https (or http on a
// loopback host).
#ifndef DESKRELAY_HTTP_DISCOVERY_H_
#define DESKRELAY_HTTP_DISCOVERY_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http/fetch.h"

namespace deskrelay::http {

// The metadata URLs tried, in order: RFC 8414's (the well-known name put
// between the host and the issuer's path), then the same name after the
// path, then OpenID's after the path and OpenID's before it. For an issuer
// without a path the duplicates are left out: two URLs.
std::vector<std::string> metadataUrls(std::string_view issuer);

// The `jwks_uri` of the first metadata document that can be read; when none
// can, the reason of each (one line).
std::expected<std::string, std::string> discoverJwksUri(const std::string& issuer, const Fetcher& fetch);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_DISCOVERY_H_
