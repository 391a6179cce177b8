// The compact form of a signed JWT (RFC 7515 section 7.1) and its signature
// check through OpenSSL's EVP interface. No claim is judged here.
#ifndef DESKRELAY_HTTP_JWT_H_
#define DESKRELAY_HTTP_JWT_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "http/jwk.h"

namespace deskrelay::http {

// Longer tokens are refused before anything is decoded.
inline constexpr size_t kMaxTokenBytes = 16 * 1024;

struct CompactJws {
  std::string header;             // the decoded JOSE header (JSON text)
  std::string payload;            // the decoded claims (JSON text)
  std::string_view signingInput;  // "header.payload" as sent, a view into the token
  std::string signature;          // the decoded signature bytes
};

// Three base64url parts joined by dots, each decoding; the views point into
// `token`. The reason never quotes the token.
std::expected<CompactJws, std::string> splitCompact(std::string_view token);

// Whether `signature` over `signingInput` verifies with `key` under `alg`:
// RSASSA-PKCS1-v1_5 or RSASSA-PSS (MGF1, salt as long as the hash) with
// SHA-256, or ECDSA P-256 with SHA-256 written as the 64 bytes r || s.
bool verifySignature(Algorithm alg, const PublicKey& key, std::string_view signingInput,
                     std::string_view signature);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_JWT_H_
