/*
 * Turns a compact signed token into a TokenGrant, or into a TokenRefusal from the first step that
 * fails. validateAccessToken splits the token, lets the header choose the algorithm and key,
 * verifies the signature, and then parses the claims, so that no claim is read from a token whose
 * signature failed. The helpers for dates and scopes keep an absent claim apart from a malformed
 * one, because a missing nbf, iat or scope is accepted while one of the wrong type is refused. The
 * current time is passed in, and keys come from the KeySource.
 */
#include "http/access_token.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "http/header_text.h"
#include "http/json_member.h"
#include "http/jwt.h"
#include "protocol/json.h"

namespace deskrelay::http {

namespace json = protocol::json;

namespace {

std::unexpected<TokenRefusal> invalid(std::string reason) {
  return std::unexpected(TokenRefusal{TokenRefusal::Kind::Invalid, std::move(reason)});
}

// RFC 7515 compares `typ` without case and lets "application/" be left out.
bool acceptedType(std::string_view typ) {
  // "application/" is 12 characters long. The strict comparison leaves a bare "application/"
  // untouched, and it then matches neither accepted name.
  if (typ.size() > 12 && equalsNoCase(typ.substr(0, 12), "application/")) typ.remove_prefix(12);
  return equalsNoCase(typ, "at+jwt") || equalsNoCase(typ, "jwt");
}

// A NumericDate: seconds since the epoch, possibly with a fraction.
enum class DateState { Absent, Bad, Ok };
struct Date {
  DateState state = DateState::Absent;
  double seconds = 0;
};

// Reads the number from its raw JSON text, so integers, fractions and exponents such as
// 1.8000036e9 all parse. Absent is reported apart from Bad because the caller requires exp but
// lets nbf and iat be missing.
Date dateClaim(json::Value claims, std::string_view name) {
  const Member m = member(claims, name);
  if (!m.value.valid()) return {};
  if (!m.value.isNumber()) return {DateState::Bad, 0};
  const std::string_view raw = m.value.raw();
  double v = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // The whole text must be consumed, and a value too large for a double, such as 1e999, is Bad
  // rather than a date in the far future.
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(v)) return {DateState::Bad, 0};
  return {DateState::Ok, v};
}

// An array must consist of strings and contain the resource. One element of another type spoils it
// even when the resource is present, so [resource, 1] is refused.
bool audienceContains(json::Value aud, std::string_view resource) {
  if (aud.isString()) return aud.text() == resource;
  if (!aud.isArray()) return false;
  bool found = false, allStrings = true;
  aud.forEach([&](json::Value a) {
    allStrings = allStrings && a.isString();
    found = found || (a.isString() && a.text() == resource);
  });
  return found && allStrings;
}

// Splits on spaces and drops empty pieces: " tickets:read  " finds spaces at 0, 13 and 14 and
// yields the single scope between the first two.
std::vector<std::string> splitScopes(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    // Without a further space find returns npos; min turns that into the end of the text, which
    // also keeps j + 1 below from wrapping to 0.
    const size_t j = std::min(s.find(' ', i), s.size());
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// An empty list means that no scopes were granted, nullopt that the claim is malformed. A present
// "scope" decides alone, even when it is empty or of the wrong type; "scp" is consulted when
// "scope" is absent.
std::optional<std::vector<std::string>> scopesOf(json::Value claims) {
  if (const Member scope = member(claims, "scope"); scope.value.valid()) {
    if (!scope.value.isString()) return std::nullopt;
    return splitScopes(scope.value.text());
  }
  const Member scp = member(claims, "scp");
  if (!scp.value.valid()) return std::vector<std::string>{};
  if (scp.value.isString()) return splitScopes(scp.value.text());
  if (!scp.value.isArray()) return std::nullopt;
  std::vector<std::string> out;
  bool ok = true;
  scp.value.forEach([&](json::Value s) {
    if (s.isString()) out.emplace_back(s.text());
    else ok = false;
  });
  if (!ok) return std::nullopt;
  return out;
}

// A string claim, or empty when absent or not a string.
std::string_view textClaim(json::Value claims, std::string_view name) {
  const Member m = member(claims, name);
  return m.value.valid() && m.value.isString() ? m.value.text() : std::string_view();
}

}  // namespace

bool TokenGrant::allows(std::string_view scope) const {
  // Scopes match as whole, case-sensitive strings; there are no prefixes or wildcards.
  return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

std::expected<TokenGrant, TokenRefusal> validateAccessToken(std::string_view token,
                                                            const TokenPolicy& policy, KeySource& keys,
                                                            std::chrono::system_clock::time_point now) {
  auto jws = splitCompact(token);
  if (!jws) return invalid(jws.error());

  // The header has to be read before the signature can be checked, since it names the algorithm
  // and the key to check with.
  const auto header = json::Document::parse(jws->header);
  if (!header || !header->root().isObject()) return invalid("the token's header is not a JSON object");
  const json::Value h = header->root();
  // JSON parsers differ on which of two equal names wins, so a repeated name is refused instead of
  // picking one.
  if (hasDuplicateNames(h)) return invalid("the token's header gives a member twice");
  const std::string_view typ = textClaim(h, "typ");
  // textClaim gives an empty text for a missing typ, which is not accepted either.
  if (!acceptedType(typ)) return invalid("the token's typ is not at+jwt or JWT");
  const auto alg = algorithmNamed(textClaim(h, "alg"));
  if (!alg) return invalid("the token's alg is not RS256, PS256 or ES256");
  // Extensions the signer marks critical are ones we do not understand.
  if (member(h, "crit").value.valid()) return invalid("the token's header names critical extensions");
  const Member kid = member(h, "kid");
  if (kid.value.valid() && !kid.value.isString()) return invalid("the token's kid is not a string");

  // A token without a kid asks with an empty one, leaving the choice to the KeySource. The
  // algorithm goes along so that a key can be matched to it.
  auto key = keys.key(kid.value.valid() ? kid.value.text() : std::string_view(), *alg);
  if (!key) {
    return std::unexpected(TokenRefusal{
        key.error().noKeys ? TokenRefusal::Kind::NoKeys : TokenRefusal::Kind::Invalid, key.error().reason});
  }
  if (!verifySignature(*alg, *key, jws->signingInput, jws->signature)) {
    return invalid("the token's signature does not verify");
  }

  const auto payload = json::Document::parse(jws->payload);
  if (!payload || !payload->root().isObject()) return invalid("the token's claims are not a JSON object");
  const json::Value c = payload->root();
  if (hasDuplicateNames(c)) return invalid("the token gives a claim twice");

  const Member iss = member(c, "iss");
  if (!iss.value.valid() || !iss.value.isString() || iss.value.text() != policy.issuer) {
    return invalid("the token's iss is not the issuer");
  }
  const Member aud = member(c, "aud");
  if (!aud.value.valid() || !audienceContains(aud.value, policy.resource)) {
    return invalid("the token's aud does not name this resource");
  }

  const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double leeway = static_cast<double>(policy.leeway.count());
  const Date exp = dateClaim(c, "exp");
  if (exp.state != DateState::Ok) {
    return invalid(exp.state == DateState::Absent ? "the token has no exp" : "the token's exp is not a date");
  }
  // The leeway is not applied to exp: a token whose exp equals the current second is already
  // refused.
  if (nowSeconds >= exp.seconds) return invalid("the token has expired");
  const Date nbf = dateClaim(c, "nbf");
  if (nbf.state == DateState::Bad) return invalid("the token's nbf is not a date");
  // The bound itself still passes: with a leeway of 60, nbf at now + 60 is accepted and now + 61
  // is not. The same holds for iat below.
  if (nbf.state == DateState::Ok && nbf.seconds > nowSeconds + leeway) {
    return invalid("the token is not valid yet (nbf)");
  }
  const Date iat = dateClaim(c, "iat");
  if (iat.state == DateState::Bad) return invalid("the token's iat is not a date");
  if (iat.state == DateState::Ok && iat.seconds > nowSeconds + leeway) {
    return invalid("the token was issued in the future (iat)");
  }

  auto scopes = scopesOf(c);
  if (!scopes) return invalid("the token's scopes are not strings");

  TokenGrant g;
  g.user = std::string(textClaim(c, policy.userClaim));
  // The fallback covers a user claim that is absent, empty or not a string, since textClaim
  // returns empty for all three.
  if (g.user.empty()) g.user = std::string(textClaim(c, "sub"));
  if (g.user.empty()) return invalid("the token names no user (" + policy.userClaim + " or sub)");
  g.client = std::string(textClaim(c, "client_id"));
  if (g.client.empty()) g.client = std::string(textClaim(c, "azp"));
  g.scopes = std::move(*scopes);
  // Kept inside what the clock's type can hold: the last second of year 9999.
  const double until = std::min(exp.seconds, 253402300799.0);
  g.expires = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(until)));
  return g;
}

}  // namespace deskrelay::http
