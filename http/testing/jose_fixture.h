// Test-only: signing keys made by OpenSSL on the spot, their JWKs, and
// compact tokens signed (or mis-signed) with them, so that every refused
// token in the tests differs from an accepted one in one chosen way.
#ifndef DESKRELAY_HTTP_TESTING_JOSE_FIXTURE_H_
#define DESKRELAY_HTTP_TESTING_JOSE_FIXTURE_H_

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/base64url.h"

namespace deskrelay::http::testing {

// Makes fresh key pairs and turns them into the two things a token check consumes: a JWK set
// holding the public halves and a compact token signed with the private half. A token's header and
// claims are encoded and joined first, then signed as that exact text, and the signature is
// appended. Header, signing algorithm and key are chosen separately, so a caller can make them
// disagree. The HMAC helper takes a plain byte string as its secret instead of a generated key.
enum class KeyKind { RSA, RSA_PSS, EC };

class TestKey {
 public:
  // `bits` matters only for the two RSA kinds; the EC kind is fixed to P-256.
  explicit TestKey(KeyKind kind, int bits = 2048) : kind_(kind) {
    EVP_PKEY* k = nullptr;
    if (kind == KeyKind::EC) {
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, kind == KeyKind::RSA ? "RSA" : "RSA-PSS", nullptr);
      if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1) {
        EVP_PKEY_generate(ctx, &k);
      }
      EVP_PKEY_CTX_free(ctx);
    }
    // Both branches leave `k` null when a step fails, so this one test covers them all.
    if (k == nullptr) throw std::runtime_error("key generation failed");
    // Copies of a TestKey share this one key, which is freed with the last copy; `get()` only
    // lends the pointer.
    key_.reset(k, EVP_PKEY_free);
  }

  KeyKind kind() const { return kind_; }
  EVP_PKEY* get() const { return key_.get(); }

  // The public JWK; `extra` is appended inside the object (",\"alg\":\"RS256\"").
  std::string jwk(std::string_view kid, std::string_view extra = "") const {
    std::string s = "{";
    if (kind_ == KeyKind::EC) {
      // Coordinates are padded to the full 32 bytes of P-256, since one with a zero top byte would
      // otherwise come out as 31.
      std::string x = bnParam(OSSL_PKEY_PARAM_EC_PUB_X, 32), y = bnParam(OSSL_PKEY_PARAM_EC_PUB_Y, 32);
      s += R"("kty":"EC","crv":"P-256","x":")" + base64urlEncode(x) + R"(","y":")" + base64urlEncode(y) + '"';
    } else {
      // Both RSA kinds are published as plain "RSA". The numbers take no padding: an exponent of
      // 65537 is the three bytes 01 00 01, encoded "AQAB".
      s += R"("kty":"RSA","n":")" + base64urlEncode(bnParam(OSSL_PKEY_PARAM_RSA_N)) + R"(","e":")" +
           base64urlEncode(bnParam(OSSL_PKEY_PARAM_RSA_E)) + '"';
    }
    // An empty `kid` leaves the member out altogether. Neither `kid` nor `extra` is escaped, so
    // both must already be valid JSON text.
    if (!kid.empty()) s += R"(,"kid":")" + std::string(kid) + '"';
    return s + std::string(extra) + "}";
  }

  std::string publicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
    return std::string(data, static_cast<size_t>(n));
  }

  // The JOSE signature of `input` for "RS256", "PS256" or "ES256".
  std::string sign(std::string_view alg, std::string_view input) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Set by the init call and owned by `md`; it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1) {
      throw std::runtime_error("sign init failed");
    }
    // Only "PS256" changes a setting. Any other name signs with the key type's default: PKCS #1
    // v1.5 for RSA, PSS for RSA-PSS, ECDSA for EC.
    if (alg == "PS256") {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    EVP_DigestSign(md.get(), nullptr, &len, in, input.size());
    std::string sig(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, input.size()) != 1) {
      throw std::runtime_error("sign failed");
    }
    // The first call gave only an upper bound; a DER-encoded ECDSA signature is often a few bytes
    // shorter.
    sig.resize(len);
    if (kind_ != KeyKind::EC) return sig;
    // DER to r || s, each 32 bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())),
                                                            ECDSA_SIG_free);
    std::string raw(64, '\0');
    // Left-padded with zeros, so a 31-byte r still fills bytes 0 to 31 and s always starts at byte
    // 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(es.get()), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    return raw;
  }

 private:
  std::string bnParam(const char* name, int pad = 0) const {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), name, &bn) != 1) throw std::runtime_error("no key parameter");
    // Without `pad` the number takes its shortest form.
    std::string out(static_cast<size_t>(pad > 0 ? pad : BN_num_bytes(bn)), '\0');
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
  }

  KeyKind kind_;
  std::shared_ptr<EVP_PKEY> key_;
};

// Each argument is a finished JWK text, placed as it stands; an empty list gives {"keys":[]}.
inline std::string jwks(std::initializer_list<std::string> keys) {
  std::string s = R"({"keys":[)";
  bool first = true;
  for (const auto& k : keys) {
    if (!first) s += ',';
    s += k;
    first = false;
  }
  return s + "]}";
}

// "header.payload" from the JSON texts.
inline std::string signingInput(std::string_view header, std::string_view claims) {
  return base64urlEncode(header) + "." + base64urlEncode(claims);
}

// A compact token signed by `key` with `alg` (the header should say the same).
inline std::string signedToken(const TestKey& key, std::string_view alg, std::string_view header,
                               std::string_view claims) {
  const std::string input = signingInput(header, claims);
  return input + "." + base64urlEncode(key.sign(alg, input));
}

// HMAC-SHA256 of `input` under `secret`, through OpenSSL.
inline std::string hmacSha256(std::string_view secret, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, sizeof out, &len) == nullptr) {
    throw std::runtime_error("hmac failed");
  }
  // The result is the raw 32-byte MAC, not hex or base64url; it may hold zero bytes, hence the
  // explicit length.
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace deskrelay::http::testing

#endif  // DESKRELAY_HTTP_TESTING_JOSE_FIXTURE_H_
