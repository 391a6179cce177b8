// Key sets as issuers publish them, and the strict base64url under them.
#include "http/jwk.h"

#include <gtest/gtest.h>

#include "http/base64url.h"
#include "http/testing/jose_fixture.h"

namespace deskrelay::http {
namespace {

using testing::KeyKind;
using testing::TestKey;

// Here nullopt means refused, while the empty text decodes to empty bytes. The entry with a NUL
// gives its length explicitly, as a plain literal would end at "YW".
TEST(Base64url, StrictDecoding) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"YWJj", "abc"},
      {"-_8", "\xfb\xff"},
      {"YR", std::nullopt},     // unused bits set: a second spelling of "a"
      {"YWJ", std::nullopt},    // likewise for "ab"
      {"YQ==", std::nullopt},   // padding
      {"Y", std::nullopt},      // 4n+1 characters
      {"+/8", std::nullopt},    // the standard alphabet
      {"YW Jj", std::nullopt},  // white space
      {std::string_view("YW\0j", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(base64urlDecode(c.text), c.bytes);
  }
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  // Dropping 0 to 5 leading bytes gives lengths 256 down to 251, so the round trip meets all three
  // remainders modulo 3, and with them each length of the last group.
  for (size_t n = 0; n <= 5; ++n) EXPECT_EQ(base64urlDecode(base64urlEncode(all.substr(n))), all.substr(n));
}

// The 1024-bit key lies below kMinRsaBits and serves as the one that must be refused.
struct SetKeys {
  TestKey rsa{KeyKind::RSA}, ec{KeyKind::EC}, small{KeyKind::RSA, 1024};
};
// The static is built on first use and then shared, so the tests do not each make their own keys.
const SetKeys& setKeys() {
  static const SetKeys k;
  return k;
}

// The same RSA key stands under "enc", "wrap", "rs384" and "sig", so the added members alone
// decide which of them is kept.
TEST(Jwks, KeysOfOtherKindsAndUsesArePassedOver) {
  const auto& k = setKeys();
  const auto set = parseJwks(testing::jwks({
      R"({"kty":"oct","k":"c2VjcmV0","kid":"hmac"})",
      k.rsa.jwk("enc", R"(,"use":"enc")"),
      k.rsa.jwk("wrap", R"(,"key_ops":["wrapKey"])"),
      k.rsa.jwk("rs384", R"(,"alg":"RS384")"),
      k.small.jwk("small"),
      R"({"kty":"EC","crv":"P-384","x":"AA","y":"AA","kid":"p384"})",
      k.rsa.jwk("sig", R"(,"use":"sig","key_ops":["verify"])"),
      k.ec.jwk("ec", R"(,"alg":"ES256")"),
  }));
  ASSERT_TRUE(set.has_value()) << set.error();
  ASSERT_EQ(set->keys.size(), 2u);
  EXPECT_EQ(set->keys[0].kid, "sig");
  EXPECT_EQ(set->keys[1].kid, "ec");
  // "sig" names no algorithm, so it serves both RSA ones; under ES256 the kid matches but the
  // family does not.
  EXPECT_NE(set->find("sig", Algorithm::RS256), nullptr);
  EXPECT_NE(set->find("sig", Algorithm::PS256), nullptr);
  EXPECT_EQ(set->find("sig", Algorithm::ES256), nullptr);
  EXPECT_NE(set->find("ec", Algorithm::ES256), nullptr);
  // "sig" would be the only key to fit RS256, yet a kid that is not found must not fall back to
  // it.
  EXPECT_EQ(set->find("enc", Algorithm::RS256), nullptr);
}

// One RSA and one EC key leave a single candidate for each algorithm; two RSA keys leave two for
// RS256, and find() does not guess.
TEST(Jwks, ATokenWithoutKidNeedsExactlyOneFittingKey) {
  const auto& k = setKeys();
  const auto one = parseJwks(testing::jwks({k.rsa.jwk(""), k.ec.jwk("")}));
  ASSERT_TRUE(one.has_value());
  EXPECT_NE(one->find("", Algorithm::RS256), nullptr);
  EXPECT_NE(one->find("", Algorithm::ES256), nullptr);
  const auto two = parseJwks(testing::jwks({k.rsa.jwk("a"), k.rsa.jwk("b")}));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->find("", Algorithm::RS256), nullptr);
}

TEST(Jwks, UnusableSetsAreRefused) {
  const auto& k = setKeys();
  std::string offCurve = k.ec.jwk("ec");
  // Moving y by one takes the point off the curve.
  const size_t y = offCurve.find(R"("y":")") + 5;
  // Only the first character changes, so y still decodes to 32 bytes and gets past the length
  // check; the refusal has to come from OpenSSL.
  offCurve[y] = offCurve[y] == 'A' ? 'B' : 'A';
  std::string evenExponent = k.rsa.jwk("rsa");
  // "AQAB" is 01 00 01, or 65537; "AQA" is 01 00, or 256, still valid base64url but even. The 10
  // is the length of the replaced text.
  evenExponent.replace(evenExponent.find(R"("e":"AQAB")"), 10, R"("e":"AQA")");
  struct Case {
    const char* name;
    std::string doc;
  } cases[] = {
      {"not JSON", "{"},
      {"no keys member", R"({"key":[]})"},
      {"keys not an array", R"({"keys":{}})"},
      {"empty", R"({"keys":[]})"},
      {"only a symmetric key", R"({"keys":[{"kty":"oct","k":"c2VjcmV0"}]})"},
      {"an RSA key below 2048 bits", testing::jwks({k.small.jwk("small")})},
      {"an EC point off the curve", testing::jwks({offCurve})},
      {"an even RSA exponent", testing::jwks({evenExponent})},
      {"a member twice", testing::jwks({R"({"kty":"RSA","kty":"EC","n":"AQAB","e":"AQAB"})"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto set = parseJwks(c.doc);
    EXPECT_FALSE(set.has_value());
  }
}

}  // namespace
}  // namespace deskrelay::http
