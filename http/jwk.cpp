/*
 * Turns JSON Web Keys into OpenSSL public keys and picks the one that may check a given signature.
 * parseJwks walks a key set and passes its entries to keyFromJwk, where buildKey judges the JWK's
 * restrictions first, then lets rsaKey or ecKey decode the numbers. Both end in fromParams, which
 * has OpenSSL build and check the key. Failures travel back as text in std::expected; a refused
 * entry does not stop the set, and the first reason is reported only when no key is left.
 * KeySet::find then chooses by kid and algorithm through PublicKey::fits.
 */
#include "http/jwk.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "http/base64url.h"
#include "http/json_member.h"

namespace deskrelay::http {

namespace json = protocol::json;

namespace {

// These deleters tie OpenSSL's free functions to unique_ptr, so the early error returns further
// down release whatever was built by then.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, BldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// A string member decoded from base64url.
std::expected<std::string, std::string> bytesMember(json::Value jwk, std::string_view name) {
  const Member m = member(jwk, name);
  if (m.duplicated) return std::unexpected("\"" + std::string(name) + "\" is given twice");
  if (!m.value.valid() || !m.value.isString()) {
    return std::unexpected("\"" + std::string(name) + "\" is missing");
  }
  auto bytes = base64urlDecode(m.value.text());
  // An empty string is valid base64url, so it needs its own test; rsaKey relies on this when it
  // reads the last byte of "e".
  if (!bytes || bytes->empty()) return std::unexpected("\"" + std::string(name) + "\" is not base64url");
  return *bytes;
}

// Runs while the caller's data is still alive: until OSSL_PARAM_BLD_to_param copies them, the
// builder holds only pointers to the numbers and strings pushed into it.
std::expected<std::shared_ptr<EVP_PKEY>, std::string> fromParams(const char* type, OSSL_PARAM_BLD* bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || raw == nullptr) {
    return std::unexpected(std::string("not a valid ") + type + " public key");
  }
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  // Importing the parameters and validating them are separate steps in OpenSSL, so the finished
  // key is checked before anyone gets it. The shared_ptr already owns it, so a failed check frees
  // it.
  Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    return std::unexpected(std::string("not a valid ") + type + " public key");
  }
  return key;
}

std::expected<std::shared_ptr<EVP_PKEY>, std::string> rsaKey(json::Value jwk) {
  auto n = bytesMember(jwk, "n");
  if (!n) return std::unexpected(n.error());
  auto e = bytesMember(jwk, "e");
  if (!e) return std::unexpected(e.error());
  // Leading zero octets are not part of the modulus's size.
  const size_t nz = n->find_first_not_of('\0');
  if (nz == std::string::npos) return std::unexpected("\"n\" is zero");
  const size_t bits = (n->size() - nz) * 8;
  // The size is counted in whole bytes, so the lower bound is loosened by 7: 255 bytes give 2040
  // and fail against 2041, while 256 bytes give 2048 and pass even if the top bits are zero. The
  // exact count follows once the key is built.
  if (bits < static_cast<size_t>(kMinRsaBits) - 7 || bits > static_cast<size_t>(kMaxRsaBits)) {
    return std::unexpected("an RSA key of " + std::to_string(bits) + " bits (from " +
                           std::to_string(kMinRsaBits) + " to " + std::to_string(kMaxRsaBits) +
                           " allowed)");
  }
  // At most 8 bytes, leading zeros included, and the low bit of the last byte must be set: 01 00
  // 01 (65537) passes, 01 00 (256) is even and fails.
  if (e->size() > 8 || (static_cast<unsigned char>(e->back()) & 1) == 0) {
    return std::unexpected("\"e\" is not a usable RSA exponent");
  }
  auto toBn = [](const std::string& b) {
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()),
                        nullptr));
  };
  // Both numbers must stay in scope until fromParams returns, since the builder does not copy them
  // when they are pushed.
  Bn bn = toBn(*n), be = toBn(*e);
  Bld bld(OSSL_PARAM_BLD_new());
  if (!bn || !be || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1) {
    return std::unexpected("out of memory");
  }
  auto key = fromParams("RSA", bld.get());
  // A 256-byte modulus that begins with 0x7f passed the byte count as 2048 but really has 2047
  // bits; it is refused here.
  if (key && EVP_PKEY_get_bits(key->get()) < kMinRsaBits) {
    return std::unexpected("an RSA key of " + std::to_string(EVP_PKEY_get_bits(key->get())) + " bits");
  }
  return key;
}

std::expected<std::shared_ptr<EVP_PKEY>, std::string> ecKey(json::Value jwk) {
  const Member crv = member(jwk, "crv");
  if (!crv.value.valid() || !crv.value.isString() || crv.value.text() != "P-256") {
    return std::unexpected("an EC key not on P-256");
  }
  auto x = bytesMember(jwk, "x");
  if (!x) return std::unexpected(x.error());
  auto y = bytesMember(jwk, "y");
  if (!y) return std::unexpected(y.error());
  // Both coordinates must be full width, because the point is laid out by position: the marker
  // 0x04, then 32 and 32 bytes, 65 in all. A coordinate sent without its leading zero byte is
  // refused, not padded.
  if (x->size() != 32 || y->size() != 32) return std::unexpected("a P-256 coordinate not of 32 bytes");
  const std::string point = '\x04' + *x + *y;  // the uncompressed form
  Bld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return std::unexpected("out of memory");
  }
  return fromParams("EC", bld.get());
}

}  // namespace

// The match is exact, case included. For a key, nullopt is a refusal: buildKey drops a JWK that
// names an algorithm not listed here.
std::optional<Algorithm> algorithmNamed(std::string_view name) {
  if (name == "RS256") return Algorithm::RS256;
  if (name == "PS256") return Algorithm::PS256;
  if (name == "ES256") return Algorithm::ES256;
  return std::nullopt;
}

std::string_view algorithmName(Algorithm alg) {
  switch (alg) {
    case Algorithm::RS256: return "RS256";
    case Algorithm::PS256: return "PS256";
    case Algorithm::ES256: return "ES256";
  }
  // Reached only by a value outside the enumerators; the switch covers them all.
  return "";
}

// Anything but ES256 counts as an RSA algorithm here, so a new enumerator has to be placed in this
// test as well as in the two name functions.
bool PublicKey::fits(Algorithm a) const {
  if (alg && *alg != a) return false;
  return type == Type::EC ? a == Algorithm::ES256 : a != Algorithm::ES256;
}

namespace {

std::expected<PublicKey, std::string> buildKey(json::Value jwk) {
  if (!jwk.valid() || !jwk.isObject()) return std::unexpected("a key that is not an object");
  // This must come before the lookups below: member() returns an invalid value for a doubled name,
  // which they would read as absent, so a key with two "use" members would escape the restriction.
  if (hasDuplicateNames(jwk)) return std::unexpected("a key with a member given twice");
  PublicKey k;
  if (const Member kid = member(jwk, "kid"); kid.value.valid()) {
    if (!kid.value.isString()) return std::unexpected("a \"kid\" that is not a string");
    k.kid = std::string(kid.value.text());
  }
  if (const Member use = member(jwk, "use"); use.value.valid()) {
    if (!use.value.isString() || use.value.text() != "sig") return std::unexpected("a key not for signatures");
  }
  if (const Member ops = member(jwk, "key_ops"); ops.value.valid()) {
    // Stays false for a "key_ops" that is not an array or lacks "verify", so both are refused;
    // only a missing "key_ops" leaves the key unrestricted.
    bool verify = false;
    if (ops.value.isArray()) {
      ops.value.forEach([&](json::Value op) { verify = verify || (op.isString() && op.text() == "verify"); });
    }
    if (!verify) return std::unexpected("a key not for verifying");
  }
  if (const Member alg = member(jwk, "alg"); alg.value.valid()) {
    if (!alg.value.isString()) return std::unexpected("an \"alg\" that is not a string");
    k.alg = algorithmNamed(alg.value.text());
    if (!k.alg) return std::unexpected("a key for " + std::string(alg.value.text()));
  }
  const Member kty = member(jwk, "kty");
  if (!kty.value.valid() || !kty.value.isString()) return std::unexpected("a key without \"kty\"");
  std::expected<std::shared_ptr<EVP_PKEY>, std::string> key;
  if (kty.value.text() == "RSA") {
    k.type = PublicKey::Type::RSA;
    key = rsaKey(jwk);
  } else if (kty.value.text() == "EC") {
    k.type = PublicKey::Type::EC;
    key = ecKey(jwk);
  } else {
    return std::unexpected("a key of type " + std::string(kty.value.text()));
  }
  if (!key) return std::unexpected(key.error());
  // fits() compares the algorithm with itself first, which passes, so what is tested here is the
  // family: "ES256" on an RSA key is refused. The type must be set by now.
  if (k.alg && !k.fits(*k.alg)) return std::unexpected("a key whose \"alg\" does not fit its type");
  k.pkey = std::move(*key);
  return k;
}

}  // namespace

// Wraps buildKey so that its many return paths all pass the one cleanup below.
std::expected<PublicKey, std::string> keyFromJwk(json::Value jwk) {
  auto key = buildKey(jwk);
  // A refused key leaves OpenSSL's per-thread errors behind, which the next
  // TLS call on this thread would take for its own.
  ERR_clear_error();
  return key;
}

// Fitting keys are counted only for the case without a kid; a kid that matches nothing gives null
// even if a single key fits. Where two fitting keys share a kid, the first wins. The pointer leads
// into `keys`, so it lasts only while that vector is unchanged.
const PublicKey* KeySet::find(std::string_view kid, Algorithm alg) const {
  const PublicKey* only = nullptr;
  size_t fitting = 0;
  for (const PublicKey& k : keys) {
    if (!k.fits(alg)) continue;
    if (!kid.empty() && k.kid == kid) return &k;
    ++fitting;
    only = &k;
  }
  return kid.empty() && fitting == 1 ? only : nullptr;
}

std::expected<KeySet, std::string> parseJwks(std::string_view document) {
  const auto doc = json::Document::parse(document);
  if (!doc || !doc->root().isObject()) return std::unexpected("the key set is not a JSON object");
  const Member keys = member(doc->root(), "keys");
  if (!keys.value.valid() || !keys.value.isArray()) return std::unexpected("the key set has no \"keys\" array");
  KeySet set;
  std::string firstProblem;
  size_t seen = 0;
  // `seen` counts refused entries too, so the limit bounds the work and not the result: a usable
  // key behind 64 others is not reached.
  for (auto k = keys.value.first(); k.valid() && seen < kMaxKeys; k = k.next(), ++seen) {
    auto key = keyFromJwk(k);
    if (key) {
      set.keys.push_back(std::move(*key));
    } else if (firstProblem.empty()) {
      firstProblem = key.error();
    }
  }
  // Every refusal carries a text, so no key and no problem together mean that the array had no
  // entries.
  if (set.keys.empty()) {
    return std::unexpected(firstProblem.empty() ? std::string("the key set is empty")
                                                : "the key set has no usable key (" + firstProblem + ")");
  }
  return set;
}

}  // namespace deskrelay::http
