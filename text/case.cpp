// Simple lowercase and the case fold (contract in case.h), over the runs
// of text/lower_table.inc.
#include "text/case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/utf8.h"

namespace deskrelay::text {
namespace {

// Maps the code points first, first + step, and so on up to last, each to itself plus delta.
struct LowerRun {
  char32_t first, last;
  int32_t delta;
  uint32_t step;
};

// Must be sorted by first with no overlaps: simpleLower's binary search tests a single run.
constexpr LowerRun kLowerRuns[] = {
#include "text/lower_table.inc"
};

}  // namespace

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (cp == kInvalid) return cp;
  // The last run whose first code point is <= cp.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  --it;
  // With step 2, odd offsets from first lie inside the run but have no mapping, so they come back
  // unchanged.
  if (cp > it->last || (cp - it->first) % it->step != 0) return cp;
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
  // Lowercase can differ in byte length (U+212A takes three bytes, its 'k' one), so the tail is
  // dropped and rebuilt from s.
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
      // d.len is 1 here, so decoding resumes at the very next byte.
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

char32_t foldCase(char32_t cp) {
  if (cp == 0x17F) return 's';
  // simpleLower would give 'i', the key of 'I'.
  if (cp == 0x130) return cp;
  return simpleLower(cp);
}

}  // namespace deskrelay::text
