// Public signing keys from JSON Web Keys (RFC 7517) and key sets, built as
// OpenSSL keys: RSA from `n`/`e`, EC P-256 from `crv`/`x`/`y`. Only what can
// verify RS256, PS256 or ES256 is kept; private members are never read.
#ifndef DESKRELAY_HTTP_JWK_H_
#define DESKRELAY_HTTP_JWK_H_

#include <openssl/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace deskrelay::http {

enum class Algorithm { RS256, PS256, ES256 };

// "RS256", "PS256", "ES256"; anything else (none, HS256, RS384...) is none of ours.
std::optional<Algorithm> algorithmNamed(std::string_view name);
std::string_view algorithmName(Algorithm alg);

struct PublicKey {
  enum class Type { RSA, EC };
  Type type = Type::RSA;
  std::string kid;                 // empty when the JWK has none
  std::optional<Algorithm> alg;    // the JWK's own `alg`, when it names one
  std::shared_ptr<EVP_PKEY> pkey;  // never null in a key handed out

  // Whether a signature made with `a` may be checked with this key: the
  // family fits, and a key that names its algorithm is used for that one only.
  bool fits(Algorithm a) const;
};

// RSA keys from 2048 to 8192 bits; a larger modulus only costs us time.
inline constexpr int kMinRsaBits = 2048;
inline constexpr int kMaxRsaBits = 8192;
// A key set is read as far as this many keys.
inline constexpr size_t kMaxKeys = 64;

// One JWK object: the key, or why it is not a key we can use.
std::expected<PublicKey, std::string> keyFromJwk(protocol::json::Value jwk);

struct KeySet {
  std::vector<PublicKey> keys;

  // The key named `kid` that fits `alg`; for a token without a `kid` (empty),
  // the one key that fits `alg` when there is exactly one. Null otherwise.
  const PublicKey* find(std::string_view kid, Algorithm alg) const;
};

// A JWKS document ({"keys": [...]}): the usable keys; keys of other types or
// uses are passed over. Nothing usable, or no such document, is an error.
std::expected<KeySet, std::string> parseJwks(std::string_view document);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_JWK_H_
