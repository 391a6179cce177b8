// base64url without padding (RFC 7515 section 2), as JOSE writes it. The
// alphabet is mapped onto standard base64, which OpenSSL decodes.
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

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_BASE64URL_H_
