/*
 * Converts between bytes and the two base64 spellings, leaving the arithmetic to OpenSSL's block
 * functions and adding what they do not do: strict input checks, the change of alphabet, and
 * cutting off the bytes that stand for padding.
 */
#include "http/base64url.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace deskrelay::http {

namespace {

// Index of `c` in the base64url alphabet, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> base64urlDecode(std::string_view text) {
  // One character left over carries 6 bits, too few for a byte. The upper limit keeps the padded
  // length within the int that EVP_DecodeBlock takes.
  if (text.size() % 4 == 1 || text.size() > INT_MAX / 2) return std::nullopt;
  std::string std64;
  std64.reserve(text.size() + 3);
  for (const char c : text) {
    // Checked here because EVP_DecodeBlock would take '+' and '/' and skip white space at the
    // ends.
    if (sextet(c) < 0) return std::nullopt;
    std64.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  // Two or three characters in the last group carry 4 or 2 unused bits.
  if (const size_t rest = text.size() % 4; rest != 0) {
    // "YQ" is "a": Q is 16, with its low four bits zero. "YR" would give the same byte, but R is
    // 17, so it is refused.
    const int last = sextet(text.back());
    if ((rest == 2 && (last & 0x0f) != 0) || (rest == 3 && (last & 0x03) != 0)) return std::nullopt;
  }
  size_t padding = 0;
  while (std64.size() % 4 != 0) {
    std64.push_back('=');
    ++padding;
  }
  std::string out(std64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(std64.data()),
                                static_cast<int>(std64.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  // "YQ" was padded to "YQ==", which decodes to 3 bytes; less the 2 for padding, 1 remains.
  out.resize(out.size() - padding);
  return out;
}

std::string base64urlEncode(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after its output; the resize below
  // drops it.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX / 2) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as output bytes.
  size_t len = static_cast<size_t>(n);
  // "ZGVtbw==" counts as 6 bytes, and less 2 it is the 4 of "demo".
  if (text.ends_with("==")) {
    len -= 2;
  } else if (text.ends_with("=")) {
    len -= 1;
  }
  out.resize(len);
  return out;
}

}  // namespace deskrelay::http
