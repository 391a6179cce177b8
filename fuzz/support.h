// Small helpers shared by the fuzz targets: a failure report that aborts
// (so libFuzzer keeps the input), and a reference UTF-8 reading written
// independently of the product's own.
#ifndef DESKRELAY_FUZZ_SUPPORT_H_
#define DESKRELAY_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* target, const char* what, std::string_view a,
                              std::string_view b = {}) {
  auto cut = [](std::string_view s) { return static_cast<int>(std::min<size_t>(s.size(), 2000)); };
  std::fprintf(stderr, "%s: %s\n  a (%zu bytes): %.*s\n  b (%zu bytes): %.*s\n", target, what,
               a.size(), cut(a), a.data(), b.size(), cut(b), b.data());
  std::abort();
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte
// starts none (the Unicode table of well-formed byte sequences).
inline size_t seqLen(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (c == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// The code point of the well-formed sequence of length n at s[i].
inline uint32_t codePoint(std::string_view s, size_t i, size_t n) {
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (n) {
    case 1: return at(i);
    case 2: return ((at(i) & 0x1F) << 6) | (at(i + 1) & 0x3F);
    case 3: return ((at(i) & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
    default:
      return ((at(i) & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
             (at(i + 3) & 0x3F);
  }
}

inline bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = seqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

inline void putUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Each byte outside a well-formed sequence becomes U+FFFD.
inline std::string sanitize(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = seqLen(s, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Unicode White_Space.
inline bool whiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// White space stripped from both ends; a byte outside valid UTF-8 is not
// white space.
inline std::string_view trim(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    const size_t n = seqLen(s, 0);
    if (n == 0 || !whiteSpace(codePoint(s, 0, n))) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool cut = false;
    for (size_t n = 1; n <= 3 && n <= s.size() && !cut; ++n) {
      const size_t at = s.size() - n;
      if (seqLen(s, at) == n && whiteSpace(codePoint(s, at, n))) {
        s.remove_suffix(n);
        cut = true;
      }
    }
    if (!cut) return s;
  }
}

}  // namespace fuzzsupport

#endif  // DESKRELAY_FUZZ_SUPPORT_H_
