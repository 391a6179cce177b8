/*
 * Takes a compact signed token apart and checks its signature with OpenSSL. splitCompact yields
 * the decoded parts plus a view of the signed text, and verifySignature later takes that view and
 * the signature bytes, with a key and an algorithm of the caller's choosing. The token's buffer
 * must therefore outlive the check. Neither function reads the JSON inside the parts.
 */
#include "http/jwt.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "http/base64url.h"

namespace deskrelay::http {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// JOSE writes an ECDSA signature as r || s; OpenSSL verifies the DER form.
std::optional<std::string> ecdsaDer(std::string_view raw) {
  if (raw.size() != 64) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(p, 32, nullptr);
  BIGNUM* s = BN_bin2bn(p + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds, so on failure they are freed here;
  // BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // The first call only measures, since the DER length varies: a number with its top bit set gains
  // a zero byte and leading zeros are dropped, up to 72 bytes in all. The second call writes and
  // advances `out`, hence the separate pointer.
  const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return std::nullopt;
  std::string der(static_cast<size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &out) != len) return std::nullopt;
  return der;
}

}  // namespace

std::expected<CompactJws, std::string> splitCompact(std::string_view token) {
  if (token.empty()) return std::unexpected("the token is empty");
  if (token.size() > kMaxTokenBytes) {
    return std::unexpected("the token is longer than " + std::to_string(kMaxTokenBytes) + " bytes");
  }
  // For "aa.bb.cc" d1 is 2 and d2 is 5, so the parts are "aa", "bb" and "cc". Fewer than two dots,
  // or a third one, is refused.
  const size_t d1 = token.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return std::unexpected("the token is not three dot-separated parts");
  }
  auto header = base64urlDecode(token.substr(0, d1));
  auto payload = base64urlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto signature = base64urlDecode(token.substr(d2 + 1));
  if (!header || !payload || !signature) return std::unexpected("a part of the token is not base64url");
  if (header->empty() || payload->empty()) return std::unexpected("the token has an empty part");
  // "aa.bb." has its three parts and an empty signature that decodes without error, so it is
  // stopped here.
  if (signature->empty()) return std::unexpected("the token is not signed");
  // The signature covers the encoded text as it was sent, so the view is kept; encoding the
  // decoded parts again is not needed.
  return CompactJws{std::move(*header), std::move(*payload), token.substr(0, d2), std::move(*signature)};
}

namespace {

bool verify(Algorithm alg, const PublicKey& key, std::string_view signingInput, std::string_view signature) {
  if (!key.pkey || !key.fits(alg)) return false;
  // Declared outside the branch because `signature` is pointed at it for ES256 and is read at the
  // very end.
  std::string der;
  if (alg == Algorithm::ES256) {
    auto d = ecdsaDer(signature);
    if (!d) return false;
    der = std::move(*d);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.pkey.get(),
                                     nullptr) != 1) {
    return false;
  }
  if (alg == Algorithm::PS256) {
    // RSA_PSS_SALTLEN_DIGEST demands a salt of exactly 32 bytes, the length of a SHA-256 hash; a
    // signature with another salt length does not verify.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1) {
      return false;
    }
  } else if (alg == Algorithm::RS256) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  }
  // The result is 1 for a match, 0 for a mismatch and may be negative on an error, so it is
  // compared with 1 and not taken as a truth value.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(signingInput.data()),
                          signingInput.size()) == 1;
}

}  // namespace

bool verifySignature(Algorithm alg, const PublicKey& key, std::string_view signingInput,
                     std::string_view signature) {
  const bool ok = verify(alg, key, signingInput, signature);
  // A refused signature leaves OpenSSL's per-thread errors behind, which the
  // next TLS call on this thread would take for its own.
  ERR_clear_error();
  return ok;
}

}  // namespace deskrelay::http
