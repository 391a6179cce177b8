// UTF-8 and white space tests shared by the JSON reader and writer. Internal
// to protocol/json*.cpp.
#ifndef DESKRELAY_PROTOCOL_JSON_UTF8_H_
#define DESKRELAY_PROTOCOL_JSON_UTF8_H_

#include <cstddef>
#include <string_view>

namespace deskrelay::protocol::json::detail {

inline constexpr char kHex[] = "0123456789abcdef";
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

inline bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence that starts at s[i] (a byte >= 0x80),
// or 0 when the byte does not start one (then it stands for U+FFFD alone).
inline size_t validSequence(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c >= 0xC2 && c <= 0xDF) {
    return (i + 1 < n && isCont(p[i + 1])) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 2 >= n) return 0;
    unsigned char c1 = p[i + 1];
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return (c1 >= lo && c1 <= hi && isCont(p[i + 2])) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 3 >= n) return 0;
    unsigned char c1 = p[i + 1];
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return (c1 >= lo && c1 <= hi && isCont(p[i + 2]) && isCont(p[i + 3])) ? 4 : 0;
  }
  return 0;
}

}  // namespace deskrelay::protocol::json::detail

#endif  // DESKRELAY_PROTOCOL_JSON_UTF8_H_
