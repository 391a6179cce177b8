// White_Space and trimming (contract in space.h). ASCII takes the fast
// path; other bytes are decoded.
#include "text/space.h"

#include <cstddef>

#include "text/utf8.h"

namespace deskrelay::text {
namespace {

inline bool asciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Length of the White_Space character that ends s, or 0. The encodings of
// the White_Space characters start with a byte that is never a continuation
// byte, so a suffix that spells one is always a whole character.
size_t trailingSpace(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char b = static_cast<unsigned char>(s[n - 1]);
  if (b < 0x80) return asciiSpace(b) ? 1 : 0;
  for (size_t len = 2; len <= 3 && len <= n; ++len) {
    const Decoded d = decodeAt(s, n - len);
    if (d.len == len && d.cp != kInvalid) return isWhiteSpace(d.cp) ? len : 0;
  }
  return 0;
}

}  // namespace

bool isWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (asciiSpace(b)) { ++i; continue; }
      break;
    }
    const Decoded d = decodeAt(s, i);
    if (d.cp == kInvalid || !isWhiteSpace(d.cp)) break;
    i += d.len;
  }
  s.remove_prefix(i);
  while (size_t k = trailingSpace(s)) s.remove_suffix(k);
  return s;
}

}  // namespace deskrelay::text
