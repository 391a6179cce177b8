/*
 * Decodes UTF-8 one character at a time, classifies white space and lowercases text through a
 * table of runs. lowerText drives the rest: it handles ASCII itself and sends other bytes through
 * decodeAt, simpleLower and, when the character changes, appendUtf8. A malformed byte travels as
 * kInvalid with length 1, so scanning always advances. Nothing here keeps state between calls.
 */
#include "helpdesk/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace deskrelay::helpdesk::text {
namespace {

// Maps first, first + step, and so on up to last, by adding delta; with first 0x100 and step 2,
// 0x101 is not in the run.
struct LowerRun {
  char32_t first, last;
  int32_t delta;
  uint32_t step;
};

// Must stay sorted by first, since simpleLower searches it by bisection and tests a single run.
constexpr LowerRun kLowerRuns[] = {
#include "helpdesk/lower_table.inc"
};

inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded decodeAt(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2) return {kInvalid, 1};  // continuation byte or overlong lead
  if (b0 < 0xE0) {
    // Only the lead byte is given up, so the next byte is decoded afresh: C3 41 gives kInvalid,
    // then 'A'.
    if (n < 2 || !isCont(p[1])) return {kInvalid, 1};
    // C3 89 gives 3 << 6 | 9 = 0xC9.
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

// cp must not be kInvalid, which would fall into the four-byte branch; lowerText copies such bytes
// itself.
void appendUtf8(std::string& out, char32_t cp) {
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

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (cp == kInvalid) return cp;
  // The last run whose first code point is <= cp.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  --it;
  if (cp > it->last || (cp - it->first) % it->step != 0) return cp;
  // delta can be negative: U+212A to U+006B needs -0x20BF.
  return char32_t(int32_t(cp) + it->delta);
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  size_t i = 0;
  for (; i < s.size(); ++i) {  // the ASCII fast path, in place
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (b >= 0x80) break;
    if (b >= 'A' && b <= 'Z') out[i] = char(b + 32);
  }
  if (i == s.size()) return out;
  // Drops the unprocessed tail; from here output is rebuilt from s, as a mapping can change the
  // byte length (U+212A takes three bytes, 'k' one).
  out.resize(i);
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? char(b + 32) : char(b);
      ++i;
      continue;
    }
    const Decoded d = decodeAt(s, i);
    if (d.cp == kInvalid) {
      out += s[i];
    } else {
      const char32_t l = simpleLower(d.cp);
      if (l == d.cp) out.append(s.substr(i, d.len));
      else appendUtf8(out, l);
    }
    i += d.len;
  }
  return out;
}

}  // namespace deskrelay::helpdesk::text
