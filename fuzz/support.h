// Small helpers shared by the fuzz targets: a failure report that aborts
// (so libFuzzer keeps the input), and a reference reading of well-formed
// UTF-8 written independently of text/utf8.h, since the JSON reader's
// U+FFFD-per-bad-byte rule is what it checks. Encoding, White_Space and
// trimming come from text/ itself.
#ifndef DESKRELAY_FUZZ_SUPPORT_H_
#define DESKRELAY_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/space.h"
#include "text/utf8.h"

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

inline bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = seqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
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

}  // namespace fuzzsupport

#endif  // DESKRELAY_FUZZ_SUPPORT_H_
