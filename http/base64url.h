// base64url without padding (RFC 7515 section 2), as JOSE writes it, and
// standard base64 with its padding (RFC 4648 section 4), as Basic
// credentials and encoded header words carry it. OpenSSL decodes both: the
// base64url alphabet is mapped onto the standard one first.
#ifndef DESKRELAY_HTTP_BASE64URL_H_
#define DESKRELAY_HTTP_BASE64URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace deskrelay::http {

// The bytes of `text`, or nothing when it is not strict base64url: a
// character outside A-Z a-z 0-9 - _, padding, a length of 4n+1, or unused
// bits in the last character that are not zero (so each byte string has
// exactly one spelling).
std::optional<std::string> base64urlDecode(std::string_view text);

std::string base64urlEncode(std::string_view bytes);

// The bytes of standard, padded base64 `text`, or nothing when it is not.
// What was decoded of a text that fails is wiped first: it may be part of
// a password.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_BASE64URL_H_
