// UTF-8 decoding and encoding. Decoding resynchronises after one byte: a
// byte that does not start a well-formed sequence (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequence) is one invalid character of its own, so
// callers decide per byte (keep it, replace it with U+FFFD, copy it).
// Inline: the JSON reader and the scanners call these per character.
#ifndef DESKRELAY_TEXT_UTF8_H_
#define DESKRELAY_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace deskrelay::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t cp;  // kInvalid for a byte that does not start a valid sequence
  size_t len;   // bytes taken: 1 for an invalid byte
};

// The character at s[i] (i < s.size()).
inline Decoded decodeAt(std::string_view s, size_t i) {
  auto isCont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2) return {kInvalid, 1};  // continuation byte or overlong lead
  if (b0 < 0xE0) {
    if (n < 2 || !isCont(p[1])) return {kInvalid, 1};
    return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (b0 < 0xF0) {
    if (n < 3 || !isCont(p[1]) || !isCont(p[2])) return {kInvalid, 1};
    if (b0 == 0xE0 && p[1] < 0xA0) return {kInvalid, 1};   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return {kInvalid, 1};  // surrogate
    return {char32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (b0 < 0xF5) {
    if (n < 4 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3])) return {kInvalid, 1};
    if (b0 == 0xF0 && p[1] < 0x90) return {kInvalid, 1};   // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return {kInvalid, 1};  // above U+10FFFF
    return {char32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                     (p[3] & 0x3F)),
            4};
  }
  return {kInvalid, 1};
}

// Bytes of the valid sequence at s[i], or 0 when s[i] starts none.
inline size_t validLength(std::string_view s, size_t i) {
  const Decoded d = decodeAt(s, i);
  return d.cp == kInvalid ? 0 : d.len;
}

// Appends the UTF-8 encoding of cp (cp <= U+10FFFF; a surrogate is encoded
// as its three bytes, so callers that must not make one check first).
inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace deskrelay::text

#endif  // DESKRELAY_TEXT_UTF8_H_
