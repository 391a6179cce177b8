// Judging an OAuth access token (a JWT, RFC 9068) for this resource: the
// header's `typ` and `alg`, the signature with a key from a KeySource, then
// `iss`, `aud`, `exp`, `nbf` and `iat`. What a valid token grants (who, which
// client, which scopes) comes back; a refusal says why in words that never
// quote the token.
#ifndef DESKRELAY_HTTP_ACCESS_TOKEN_H_
#define DESKRELAY_HTTP_ACCESS_TOKEN_H_

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http/jwk.h"

namespace deskrelay::http {

struct TokenPolicy {
  std::string issuer;    // `iss` must equal it byte for byte
  std::string resource;  // `aud` (a string or an array) must contain it
  std::string userClaim = "preferred_username";  // the caller's name; `sub` when absent
  std::chrono::seconds leeway{60};  // for `nbf` and `iat` (clocks drift)
};

struct TokenGrant {
  std::string user;    // the user claim, else `sub`; never empty
  std::string client;  // `client_id`, else `azp`; empty when neither
  std::vector<std::string> scopes;
  std::chrono::system_clock::time_point expires;

  bool allows(std::string_view scope) const;
};

struct TokenRefusal {
  enum class Kind {
    Invalid,  // answer 401 with error="invalid_token"
    NoKeys,   // the issuer's keys are not known yet: answer 503
  };
  Kind kind = Kind::Invalid;
  std::string reason;  // for the log; never the token nor a part of it
};

struct KeyMiss {
  bool noKeys = false;  // no key set at all yet (rather than no such key)
  std::string reason;
};

// Where the verification keys come from. Implementations may fetch (and so
// block for up to their time limit) and must be safe to call from several
// threads at once.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::expected<PublicKey, KeyMiss> key(std::string_view kid, Algorithm alg) = 0;
};

std::expected<TokenGrant, TokenRefusal> validateAccessToken(std::string_view token,
                                                            const TokenPolicy& policy, KeySource& keys,
                                                            std::chrono::system_clock::time_point now);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_ACCESS_TOKEN_H_
