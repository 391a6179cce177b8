// The extraction scanners. The result and dataitem scanners are incremental
// automata; the whole-text helpers feed them one chunk, RowStream feeds them
// the body as it arrives, so both run the same code:
//
//   body -> ResultScanner -> EntityDecoder -> DataItemScanner -> row blocks
//
// Each literal searched for ("<result", "</result>", "<dataitem>",
// "</dataitem>") holds '<' only as its first byte, so a partial match at a
// chunk's end is just a count of matched bytes and no byte of it is stored.
#include "helpdesk/extract.h"

#include <string.h>  // memmem, memrchr

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "helpdesk/quoting.h"
#include "helpdesk/scanners.h"
#include "helpdesk/text.h"

namespace deskrelay::helpdesk {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kResultOpen = "<result";
constexpr std::string_view kResultClose = "</result>";
constexpr std::string_view kItemOpen = "<dataitem>";
constexpr std::string_view kItemClose = "</dataitem>";

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned bytesEqual(__m128i v, __m128i ch) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ch)));
}
#endif

template <class W>
inline W loadWord(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// First occurrence of pat in hay at or after from. The scanners' literals
// start with '<', which is every few bytes of decoded XML, so candidates are
// positions where both the first and the last byte of pat match, sixteen at
// a time.
inline size_t findLit(std::string_view hay, size_t from, std::string_view pat) {
  if (from > hay.size() || hay.size() - from < pat.size()) return npos;
  const char* const s = hay.data();
  const size_t n = hay.size(), m = pat.size();
  size_t i = from;
#if defined(__SSE2__)
  if (m >= 2) {
    const __m128i first = _mm_set1_epi8(pat[0]), last = _mm_set1_epi8(pat[m - 1]);
    for (; n - i >= m - 1 + 16; i += 16) {
      unsigned mask = bytesEqual(load16(s + i), first) & bytesEqual(load16(s + i + m - 1), last);
      while (mask != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (std::memcmp(s + at + 1, pat.data() + 1, m - 2) == 0) return at;
        mask &= mask - 1;
      }
    }
    if (n - i < m) return npos;
  }
#endif
  const void* p = ::memmem(s + i, n - i, pat.data(), m);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - s) : npos;
}

// findLit for text in which pat's first byte is rare, as '<' is in escaped
// XML: the C library's memchr runs far wider than sixteen bytes a step.
// Where candidates turn out frequent, it goes on as findLit.
inline size_t findLitSparse(std::string_view hay, size_t from, std::string_view pat) {
  const char* const s = hay.data();
  const size_t n = hay.size(), m = pat.size();
  size_t i = from;
  for (int misses = 0; misses < 8; ++misses) {
    if (i > n || n - i < m) return npos;
    const void* p = std::memchr(s + i, pat[0], n - i - m + 1);
    if (!p) return npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(p) - s);
    if (std::memcmp(s + at + 1, pat.data() + 1, m - 1) == 0) return at;
    i = at + 1;
  }
  return findLit(hay, i, pat);
}

// For a literal whose only '<' is its first byte: the length of the longest
// suffix of hay[from..] that is a proper prefix of pat (0 when none). Any
// such suffix starts at the last '<' of the window, since pat holds no other.
size_t partialSuffix(std::string_view hay, size_t from, std::string_view pat) {
  const size_t n = hay.size();
  const size_t window = std::min(pat.size() - 1, n - from);
  if (window == 0) return 0;
  const void* lt = ::memrchr(hay.data() + n - window, '<', window);
  if (!lt) return 0;
  const size_t j = static_cast<size_t>(static_cast<const char*>(lt) - hay.data());
  return pat.starts_with(hay.substr(j)) ? n - j : 0;
}

// Continues a partial match of pat (k bytes matched) with hay[i..]. True when
// the match completes (k reset to 0, i past it). On a mismatch k becomes 0 and
// i stays at the mismatching byte, which the caller scans again (it may be a
// new '<'). When hay runs out first, k holds the longer partial match.
bool advancePartial(std::string_view pat, size_t& k, std::string_view hay, size_t& i) {
  while (i < hay.size()) {
    if (hay[i] != pat[k]) {
      k = 0;
      return false;
    }
    ++i;
    if (++k == pat.size()) {
      k = 0;
      return true;
    }
  }
  return false;
}

// First position of ch at or after a position, for queries whose positions
// never decrease: each byte is scanned at most once over all queries.
class MonotoneFinder {
 public:
  MonotoneFinder(std::string_view s, char ch) : s_(s), ch_(ch) {}
  size_t find(size_t from) {
    if (from <= at_ && from >= from_) return at_;  // also covers at_ == npos
    from_ = from;
    if (from >= s_.size()) return at_ = npos;
    const void* p = std::memchr(s_.data() + from, ch_, s_.size() - from);
    return at_ = p ? static_cast<size_t>(static_cast<const char*>(p) - s_.data()) : npos;
  }

 private:
  std::string_view s_;
  char ch_;
  size_t from_ = npos;  // no query yet: the first one scans
  size_t at_ = 0;
};

// All <dataitem>([\s\S]*?)</dataitem>, fed in chunks. A block that lies in
// one chunk is handed out as a view into it; one that straddles chunks is
// gathered in `block_`.
class DataItemScanner {
 public:
  template <class Emit>
  void feed(std::string_view c, Emit&& emit) {
    size_t i = 0;
    while (i < c.size()) {
      if (!inBlock_) {
        if (partial_) {
          if (!advancePartial(kItemOpen, partial_, c, i)) {
            if (partial_) return;  // chunk ended inside the opening tag
          } else {
            inBlock_ = true;
            continue;
          }
        }
        const size_t p = findLit(c, i, kItemOpen);
        if (p == npos) {
          partial_ = partialSuffix(c, i, kItemOpen);
          return;
        }
        i = p + kItemOpen.size();
        inBlock_ = true;
        continue;
      }
      // Inside a block.
      const size_t start = i;
      if (partial_) {
        const size_t held = partial_;
        if (advancePartial(kItemClose, partial_, c, i)) {
          emit(std::string_view(block_).substr(0, block_.size() - held));
          block_.clear();
          inBlock_ = false;
          continue;
        }
        if (partial_) {  // still inside a possible closing tag; chunk used up
          block_.append(c.substr(start));
          return;
        }
      }
      const size_t r = findLit(c, i, kItemClose);
      if (r != npos) {
        if (block_.empty()) {
          emit(c.substr(start, r - start));
        } else {
          block_.append(c.substr(start, r - start));
          emit(std::string_view(block_));
          block_.clear();
        }
        i = r + kItemClose.size();
        inBlock_ = false;
        continue;
      }
      partial_ = partialSuffix(c, i, kItemClose);
      block_.append(c.substr(start));
      return;
    }
  }

 private:
  bool inBlock_ = false;
  size_t partial_ = 0;  // bytes of the opening (outside) or closing (inside) tag matched
  std::string block_;   // the current block's bytes from earlier chunks
};

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// The fold used for (?i) comparison of one character: RE2's simple case
// folding orbits for everything an ASCII name can meet (K/k/U+212A,
// S/s/U+017F); other non-ASCII characters by their simple lowercase, except
// U+0130, which folds with nothing.
inline char32_t foldChar(char32_t cp) {
  if (cp == 0x17F) return 's';
  if (cp == 0x130) return cp;
  return text::simpleLower(cp);
}

// Matches pat at text[pos..] ignoring case; the end of the match, or npos.
size_t matchCI(std::string_view t, size_t pos, std::string_view pat) {
  for (size_t k = 0; k < pat.size();) {
    if (pos >= t.size()) return npos;
    const unsigned char tb = static_cast<unsigned char>(t[pos]);
    const unsigned char pb = static_cast<unsigned char>(pat[k]);
    if (tb < 0x80 && pb < 0x80) {  // the fast path
      if (lowerAscii(char(tb)) != lowerAscii(char(pb))) return npos;
      ++pos, ++k;
      continue;
    }
    const text::Decoded td = text::decodeAt(t, pos);
    const text::Decoded pd = text::decodeAt(pat, k);
    if (td.cp == text::kInvalid || pd.cp == text::kInvalid) {
      if (td.cp != pd.cp || tb != pb) return npos;  // an invalid byte matches only itself
    } else if (td.cp != pd.cp && foldChar(td.cp) != foldChar(pd.cp)) {
      return npos;
    }
    pos += td.len;
    k += pd.len;
  }
  return pos;
}

inline bool asciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// trimSpace, without its call for the usual value that starts and ends with
// an ASCII byte that is not white space: such a byte is a whole character
// (never part of a longer encoding), so trimSpace would keep the text as is.
inline std::string_view trimValue(std::string_view raw) {
  if (!raw.empty()) {
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    if (first < 0x80 && last < 0x80 && !asciiSpace(first) && !asciiSpace(last)) return raw;
  }
  return trimSpace(raw);
}

// t.find('&') != npos without a call: values are a few words long, so they
// are read a word at a time, the last word overlapping the one before.
inline bool holdsAmp(std::string_view t) {
  const char* d = t.data();
  const size_t n = t.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i amp = _mm_set1_epi8('&');
    for (size_t i = 0; i + 16 < n; i += 16) {
      if (bytesEqual(load16(d + i), amp) != 0) return true;
    }
    return bytesEqual(load16(d + n - 16), amp) != 0;
  }
#endif
  if (n >= 8) {
    // A byte of w ^ 0x26.. is zero exactly where w holds '&'; the classic
    // test below is nonzero exactly when some byte is zero.
    auto anyAmp = [](uint64_t w) {
      const uint64_t x = w ^ 0x2626262626262626ull;
      return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    };
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (anyAmp(loadWord<uint64_t>(d + i))) return true;
    }
    return anyAmp(loadWord<uint64_t>(d + n - 8));
  }
  return std::memchr(d, '&', n) != nullptr;
}

// Decoded, trimmed value. Trimming first is the same: white space is never
// part of an entity and decoding never makes any.
std::string cleanValue(std::string_view raw) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) return std::string(t);
  return decodeEntities(t);
}

// Forward declaration: the decoder is defined with the other entity code.
void decodeInto(std::string_view s, std::string& out);

// cleanValue into out, whose storage is reused.
void cleanValueInto(std::string_view raw, std::string& out) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) {
    out.assign(t);
    return;
  }
  out.clear();
  decodeInto(t, out);
}

// cleanValue as a view: into raw when nothing needs decoding, else into
// storage, which holds the decoded value.
std::string_view cleanValueView(std::string_view raw, std::string& storage) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) return t;
  storage.clear();
  decodeInto(t, storage);
  return storage;
}

// The positions of one kind of byte in a block ('<', '>', or any byte
// >= 0x80), asked for at positions that never decrease: sixty-four bytes are
// classified at a time and each window once. The last window is read from a
// zero-padded copy, so nothing past the block is read.
template <int kKind>  // the byte itself, or 0 for the non-ASCII bytes
class ByteCursor {
 public:
  ByteCursor(const char* d, size_t n, const char* tail) : d_(d), n_(n), tail_(tail), none_(n) {}

  // The first position >= from, or npos.
  size_t find(size_t from) {
    if (from >= none_) return npos;
    const size_t b = from & ~size_t(63);
    if (b != base_) {
      base_ = b;
      mask_ = classify(b);
    }
    uint64_t m = mask_ & (~uint64_t(0) << (from - base_));
    while (m == 0) {
      if (base_ + 64 >= n_) {
        none_ = from;  // remembered: later queries ask from here on
        return npos;
      }
      base_ += 64;
      m = mask_ = classify(base_);
    }
    return base_ + static_cast<size_t>(__builtin_ctzll(m));
  }

 private:
  uint64_t classify(size_t b) const {
    const char* w = b + 64 <= n_ ? d_ + b : tail_;
    uint64_t mask = 0;
#if defined(__SSE2__)
    for (int j = 0; j < 4; ++j) {
      const __m128i v = load16(w + 16 * j);
      const unsigned m = kKind == 0 ? unsigned(_mm_movemask_epi8(v))
                                    : bytesEqual(v, _mm_set1_epi8(char(kKind)));
      mask |= uint64_t(m) << (16 * j);
    }
#else
    for (int j = 0; j < 64; ++j) {
      const unsigned char c = static_cast<unsigned char>(w[j]);
      if (kKind == 0 ? c >= 0x80 : c == kKind) mask |= uint64_t(1) << j;
    }
#endif
    return mask;
  }

  const char* d_;
  size_t n_;
  const char* tail_;
  size_t none_;          // no such byte at or after this
  size_t base_ = npos;   // the window in mask_
  uint64_t mask_ = 0;
};

// text[0..n) equals the lowered ASCII name, ignoring ASCII case; text is
// known to be ASCII. caseBits holds 0x20 where the name has a letter: a
// text byte with that bit set equals the lowered letter exactly when the
// byte is the letter in either case, and elsewhere bytes compare exactly.
// Compared a word at a time, the last word overlapping the one before.
inline bool asciiEqualsLowered(const char* text, const char* lowered, const char* caseBits,
                               size_t n) {
  auto same = [&]<class W>(W, size_t i) {
    return (loadWord<W>(text + i) | loadWord<W>(caseBits + i)) == loadWord<W>(lowered + i);
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same(uint64_t(), i)) return false;
    }
    return same(uint64_t(), n - 8);
  }
  if (n >= 4) return same(uint32_t(), 0) && same(uint32_t(), n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (char(text[i] | caseBits[i]) != lowered[i]) return false;
  }
  return true;
}

// Names a FieldPicker group takes: ASCII, holding no '>' (so that a tag
// they match ends at the first '>' after the tag's '<') and shorter than
// kMaxPassName (so that candidates can be told by their length).
constexpr size_t kMaxPassName = 64;
bool passName(std::string_view name) {
  return name.size() < kMaxPassName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80 && c != '>';
         });
}

}  // namespace

// Up to 32 names scanned together. Every '<' is paired with the first '>'
// after it; with names that pass passName, "<name>" or "</name>" at a '<'
// can match only if it ends at that '>'. For ASCII tag text that means the
// same length, so each '<' costs two table look-ups, and only a name of the
// right length is compared; tag text reaching non-ASCII bytes (which may
// fold: KELVIN SIGN, LONG S) is compared in full with every candidate.
struct FieldPicker::Group {
  static constexpr size_t kMax = 32;
  size_t count = 0;
  size_t index[kMax];               // into the picker's names
  std::string lowered[kMax];        // ASCII lower case
  std::string caseBits[kMax];       // 0x20 at each letter of the name, else 0
  uint32_t byLength[kMaxPassName];  // bit k: name k has this length

  // For each name whose index is below `limit` and that is found,
  // found(index, raw value) once, in the order the values complete.
  template <class Found>
  void scan(std::string_view block, std::span<const std::string> names, size_t limit,
            Found&& found) const;
};

template <class Found>
void FieldPicker::Group::scan(std::string_view block, std::span<const std::string> names,
                              size_t limit, Found&& found) const {
  uint32_t wanted = 0;
  for (size_t k = 0; k < count; ++k) {
    if (index[k] < limit) wanted |= uint32_t(1) << k;
  }
  if (wanted == 0) return;
  const size_t n = block.size();
  char tail[64] = {};
  std::memcpy(tail, block.data() + (n & ~size_t(63)), n & 63);
  ByteCursor<'<'> lt(block.data(), n, tail);
  ByteCursor<'>'> gt(block.data(), n, tail);
  ByteCursor<0> high(block.data(), n, tail);
  // Each name keeps its own state: its value lies between its first opening
  // tag and the first closing tag at or after that tag's end, exactly as a
  // separate extractField finds them, however the fields overlap.
  size_t open[kMax];  // where the value starts, for names in openBits
  uint32_t openBits = 0, doneBits = 0;
  for (size_t p = lt.find(0); p != npos; p = lt.find(p + 1)) {
    const size_t q = gt.find(p + 1);
    if (q == npos) break;  // no tag closes any more
    const bool nonAscii = high.find(p + 1) < q;
    auto isName = [&](size_t from, size_t k) {
      if (!nonAscii) {
        return asciiEqualsLowered(block.data() + from, lowered[k].data(), caseBits[k].data(),
                                  lowered[k].size());
      }
      return matchCI(block, from, names[index[k]]) == q;
    };
    const size_t len = q - p - 1;  // of the tag text
    auto withLength = [&](size_t l) {
      return nonAscii ? wanted : (l < kMaxPassName ? byLength[l] : 0);
    };
    for (uint32_t m = withLength(len) & wanted & ~openBits; m != 0; m &= m - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      if (isName(p + 1, k)) {
        open[k] = q + 1;
        openBits |= uint32_t(1) << k;
      }
    }
    if (len == 0 || block[p + 1] != '/') continue;
    for (uint32_t m = withLength(len - 1) & openBits & ~doneBits; m != 0; m &= m - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      // The closing tag starts at or after the opening tag's end (implied
      // here by the lengths, kept as the rule it stands for).
      if (p >= open[k] && isName(p + 2, k)) {
        found(index[k], block.substr(open[k], p - open[k]));
        doneBits |= uint32_t(1) << k;
      }
    }
    if (doneBits == wanted) break;
  }
}

FieldPicker::FieldPicker(std::span<const std::string_view> names)
    : names_(names.begin(), names.end()) {
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    if (!passName(name)) {
      alone_.push_back(i);
      continue;
    }
    if (groups_.empty() || groups_.back().count == Group::kMax) {
      groups_.emplace_back();
      std::fill(std::begin(groups_.back().byLength), std::end(groups_.back().byLength), 0);
    }
    Group& g = groups_.back();
    const size_t k = g.count++;
    g.index[k] = i;
    for (char c : name) {
      g.lowered[k] += lowerAscii(c);
      g.caseBits[k] += (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') ? char(0x20) : char(0);
    }
    g.byLength[name.size()] |= uint32_t(1) << k;
  }
}

FieldPicker::~FieldPicker() = default;
FieldPicker::FieldPicker(FieldPicker&&) noexcept = default;
FieldPicker& FieldPicker::operator=(FieldPicker&&) noexcept = default;

void FieldPicker::pick(std::string_view block, std::span<std::string> values) const {
  for (const Group& g : groups_) {
    for (size_t k = 0; k < g.count; ++k) {
      if (g.index[k] < values.size()) values[g.index[k]].clear();
    }
    g.scan(block, names_, values.size(),
           [&](size_t i, std::string_view raw) { cleanValueInto(raw, values[i]); });
  }
  for (size_t i : alone_) {
    if (i < values.size()) values[i] = extractField(block, names_[i]);
  }
}

void FieldPicker::pick(std::string_view block, std::span<std::string_view> views,
                       std::span<std::string> storage) const {
  const size_t limit = std::min(views.size(), storage.size());
  for (const Group& g : groups_) {
    for (size_t k = 0; k < g.count; ++k) {
      if (g.index[k] < limit) views[g.index[k]] = {};
    }
    g.scan(block, names_, limit, [&](size_t i, std::string_view raw) {
      views[i] = cleanValueView(raw, storage[i]);
    });
  }
  for (size_t i : alone_) {
    if (i < limit) views[i] = storage[i] = extractField(block, names_[i]);
  }
}


// ---------------------------------------------------------------- entities

namespace scan {
namespace {

struct Decision {
  bool needMore;
  char ch;
  size_t consumed;
};

enum class Pre { kFull, kPartial, kNo };
inline Pre prefixState(const char* s, size_t len, std::string_view pat) {
  if (len >= pat.size()) return std::memcmp(s, pat.data(), pat.size()) == 0 ? Pre::kFull : Pre::kNo;
  return std::memcmp(s, pat.data(), len) == 0 ? Pre::kPartial : Pre::kNo;
}

// At an '&' with len bytes available.
inline Decision decideAt(const char* s, size_t len, bool final) {
  constexpr Decision kLiteral{false, '&', 1};
  constexpr Decision kMore{true, 0, 0};
  if (len < 2) return final ? kLiteral : kMore;
  std::string_view pat;
  char ch;
  switch (s[1]) {
    case 'l': pat = "&lt;", ch = '<'; break;
    case 'g': pat = "&gt;", ch = '>'; break;
    case 'q': pat = "&quot;", ch = '"'; break;
    case 'a': {
      switch (prefixState(s, len, "&amp;quot;")) {
        case Pre::kFull: return {false, '"', 10};
        case Pre::kPartial:
          if (!final) return kMore;
          return len >= 5 ? Decision{false, '&', 5} : kLiteral;
        case Pre::kNo:
          return prefixState(s, len, "&amp;") == Pre::kFull ? Decision{false, '&', 5} : kLiteral;
      }
      return kLiteral;
    }
    default: return kLiteral;
  }
  switch (prefixState(s, len, pat)) {
    case Pre::kFull: return {false, ch, pat.size()};
    case Pre::kPartial: return final ? kLiteral : kMore;
    case Pre::kNo: return kLiteral;
  }
  return kLiteral;
}

// One '&' at p with at least 10 bytes from p, so that every entity fits;
// p and o move past what it consumes and writes.
inline void decodeEntityAt(const char*& p, char*& o) {
  // The two entities of every tag are told by one four-byte compare each.
  const uint32_t word = loadWord<uint32_t>(p);
  if (word == loadWord<uint32_t>("&lt;")) { *o++ = '<'; p += 4; return; }
  if (word == loadWord<uint32_t>("&gt;")) { *o++ = '>'; p += 4; return; }
  if (std::memcmp(p, "&amp;", 5) == 0) {
    if (std::memcmp(p + 5, "quot;", 5) == 0) { *o++ = '"'; p += 10; return; }
    *o++ = '&';
    p += 5;
    return;
  }
  if (std::memcmp(p, "&quot;", 6) == 0) { *o++ = '"'; p += 6; return; }
  *o++ = '&';
  ++p;
}

// Decodes [p, end) onto out; returns where an undecided entity starts (end
// when none; never before end when final). Escaped XML holds an '&' every
// few bytes, so the copy runs sixteen bytes at a time up to each '&' and
// an entity is told by whole-word compares; only the last 9 bytes go the
// careful way.
const char* decodeRun(const char* p, const char* end, std::string& out, bool final) {
  const size_t base = out.size();
  const char* rest = end;
  // Decoding never lengthens; the new room is written before it is read.
  out.resize_and_overwrite(base + size_t(end - p), [&](char* buf, size_t) {
    char* o = buf + base;
    const char* const fastEnd = end - std::min<ptrdiff_t>(end - p, 9);
    while (p < fastEnd) {
#if defined(__SSE2__)
      // Sixteen bytes copied at once up to the next '&'. The store may run
      // past what is kept, never past the room: o - buf - base <= p - start.
      if (end - p >= 16) {
        const __m128i v = load16(p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        const unsigned mask = bytesEqual(v, _mm_set1_epi8('&'));
        if (mask == 0) {
          p += 16;
          o += 16;
          continue;
        }
        const int k = __builtin_ctz(mask);
        p += k;
        o += k;
        if (p >= fastEnd) break;
        decodeEntityAt(p, o);
        continue;
      }
#endif
      if (*p != '&') {
        *o++ = *p++;
        continue;
      }
      decodeEntityAt(p, o);
    }
    while (p < end) {
      const char c = *p;
      if (c != '&') {
        *o++ = c;
        ++p;
        continue;
      }
      const Decision d = decideAt(p, size_t(end - p), final);
      if (d.needMore) break;
      *o++ = d.ch;
      p += d.consumed;
    }
    rest = p;
    return size_t(o - buf);
  });
  return rest;
}

}  // namespace

void EntityDecoder::feed(std::string_view in, std::string& out) {
  const char* p = in.data();
  const char* end = p + in.size();
  if (npend_) {
    // Settle the held-back entity with at most the bytes it can still need.
    char tmp[16];
    std::memcpy(tmp, pend_, npend_);
    const size_t take = std::min<size_t>(in.size(), 10 - npend_);
    std::memcpy(tmp + npend_, p, take);
    const Decision d = decideAt(tmp, npend_ + take, false);
    if (d.needMore) {  // all of `in` went into tmp
      std::memcpy(pend_, tmp, npend_ + take);
      npend_ += take;
      return;
    }
    out += d.ch;
    if (d.consumed >= npend_) {
      p += d.consumed - npend_;
    } else {  // a lone '&': the rest of the held bytes hold no other '&'
      out.append(pend_ + d.consumed, npend_ - d.consumed);
    }
    npend_ = 0;
  }
  const char* rest = decodeRun(p, end, out, false);
  if (rest != end) {
    npend_ = size_t(end - rest);
    std::memcpy(pend_, rest, npend_);
  }
}

void EntityDecoder::flush(std::string& out) {
  decodeRun(pend_, pend_ + npend_, out, true);
  npend_ = 0;
}

// ----------------------------------------------------------------- result

ResultScanner::Pieces ResultScanner::feed(std::string_view c) {
  Pieces r;
  size_t i = 0;
  if (state_ == kSeekOpen) {
    bool found = false;
    if (partial_) {
      found = advancePartial(kResultOpen, partial_, c, i);
      if (!found && partial_) return r;  // chunk ended inside "<result"
    }
    if (!found) {
      const size_t p = findLit(c, i, kResultOpen);
      if (p == npos) {
        partial_ = partialSuffix(c, i, kResultOpen);
        return r;
      }
      i = p + kResultOpen.size();
    }
    state_ = kInTag;
  }
  if (state_ == kInTag) {
    if (i >= c.size()) return r;
    const void* q = std::memchr(c.data() + i, '>', c.size() - i);
    if (!q) return r;
    i = static_cast<size_t>(static_cast<const char*>(q) - c.data()) + 1;
    state_ = kInContent;
  }
  if (state_ == kInContent) {
    const size_t start = i;
    if (partial_) {
      const size_t held = partial_;
      if (advancePartial(kResultClose, partial_, c, i)) {
        state_ = kDone;
        r.closed = true;
        return r;
      }
      if (partial_) return r;  // still a possible "</result>"; chunk used up
      r.released = kResultClose.substr(0, held);
    }
    const size_t p = findLitSparse(c, i, kResultClose);
    if (p != npos) {
      r.body = c.substr(start, p - start);
      state_ = kDone;
      r.closed = true;
      return r;
    }
    partial_ = partialSuffix(c, i, kResultClose);
    r.body = c.substr(start, c.size() - partial_ - start);
  }
  return r;
}

// ------------------------------------------------------------ login token

std::optional<std::string_view> findLoginToken(std::string_view body) {
  MonotoneFinder gt(body, '>'), lt(body, '<');
  for (size_t p = findLit(body, 0, kResultOpen); p != npos;
       p = findLit(body, p + 1, kResultOpen)) {
    const size_t q = gt.find(p + kResultOpen.size());
    if (q == npos) return std::nullopt;
    const size_t r = lt.find(q + 1);
    if (r == npos) return std::nullopt;
    if (r > q + 1 && body.substr(r, kResultClose.size()) == kResultClose) {
      return body.substr(q + 1, r - q - 1);
    }
  }
  return std::nullopt;
}

}  // namespace scan

// ------------------------------------------------------------- public API

namespace {
void decodeInto(std::string_view s, std::string& out) {
  scan::EntityDecoder d;
  d.feed(s, out);
  d.flush(out);
}
}  // namespace

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  decodeInto(s, out);
  return out;
}

std::string extractResult(std::string_view xml) {
  scan::ResultScanner rs;
  const scan::ResultScanner::Pieces p = rs.feed(xml);  // one chunk: nothing is released
  if (!p.closed) return "";
  return decodeEntities(p.body);
}

std::vector<std::string> extractDataItems(std::string_view decoded) {
  std::vector<std::string> items;
  DataItemScanner ds;
  ds.feed(decoded, [&](std::string_view b) { items.emplace_back(b); });
  return items;
}

std::string extractField(std::string_view block, std::string_view field) {
  const size_t n = block.size();
  size_t q = npos;
  for (size_t p = block.find('<'); p != npos; p = block.find('<', p + 1)) {
    const size_t e = matchCI(block, p + 1, field);
    if (e != npos && e < n && block[e] == '>') {
      q = e + 1;
      break;
    }
  }
  if (q == npos) return "";
  for (size_t r = block.find('<', q); r != npos; r = block.find('<', r + 1)) {
    if (r + 1 >= n || block[r + 1] != '/') continue;
    const size_t e = matchCI(block, r + 2, field);
    if (e != npos && e < n && block[e] == '>') return cleanValue(block.substr(q, r - q));
  }
  return "";
}

void extractFields(std::string_view block, std::span<const std::string_view> names,
                   std::span<std::string> values) {
  FieldPicker(names).pick(block, values);
}

FieldMap extractAllFields(std::string_view block) {
  // <([^/][^>]*)>([^<]*)</[^>]+> at a '<' p has exactly one way to match:
  // q = first '>' from p+2, r = first '<' after q with '/' after it, and
  // s = first '>' from r+2 with s > r+2. Each of p, q, r, s only grows, so
  // one finder per role scans every byte at most once.
  FieldMap m;
  const size_t n = block.size();
  MonotoneFinder ltP(block, '<'), gtQ(block, '>'), ltR(block, '<'), gtS(block, '>');
  size_t p = ltP.find(0);
  while (p != npos && p + 1 < n) {
    if (block[p + 1] != '/') {
      const size_t q = gtQ.find(p + 2);
      if (q == npos) break;
      const size_t r = ltR.find(q + 1);
      if (r == npos) break;
      if (r + 1 < n && block[r + 1] == '/') {
        const size_t s = gtS.find(r + 2);
        if (s == npos) break;
        if (s > r + 2) {
          m.insert_or_assign(text::lowerText(block.substr(p + 1, q - p - 1)),
                             cleanValue(block.substr(q + 1, r - q - 1)));
          p = ltP.find(s + 1);
          continue;
        }
      }
    }
    p = ltP.find(p + 1);
  }
  return m;
}

std::string_view fieldOf(const FieldMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

// -------------------------------------------------------------- RowStream

struct RowStream::State {
  RowFn onRow;
  scan::ResultScanner result;
  scan::EntityDecoder decoder;
  DataItemScanner items;
  std::string decoded;  // this chunk's part of the result text, reused
};

RowStream::RowStream(RowFn onRow) : state_(std::make_unique<State>()) {
  state_->onRow = std::move(onRow);
}
RowStream::~RowStream() = default;

void RowStream::feed(std::string_view chunk) {
  State& st = *state_;
  if (st.result.closed()) return;
  const scan::ResultScanner::Pieces p = st.result.feed(chunk);
  st.decoded.clear();
  if (!p.released.empty()) st.decoder.feed(p.released, st.decoded);
  if (!p.body.empty()) st.decoder.feed(p.body, st.decoded);
  if (p.closed) st.decoder.flush(st.decoded);
  if (!st.decoded.empty()) {
    st.items.feed(st.decoded, [&](std::string_view b) { st.onRow(b); });
  }
}

bool RowStream::complete() const { return state_->result.closed(); }

}  // namespace deskrelay::helpdesk
