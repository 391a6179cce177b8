// Byte search for the extraction scanners: finding a literal, a partial
// literal at a chunk's end, and the positions of one kind of byte asked for
// at positions that never decrease. Speed-ups only: each function gives
// exactly what the plain loop over the bytes would (std::string_view::find,
// memchr), so the scanners' matching logic never depends on them. Inline,
// since they sit in the scanners' inner loops.
#ifndef DESKRELAY_HELPDESK_BYTE_SEARCH_H_
#define DESKRELAY_HELPDESK_BYTE_SEARCH_H_

#include <string.h>  // memmem, memrchr

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace deskrelay::helpdesk::scan {

inline constexpr size_t npos = std::string_view::npos;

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
inline size_t partialSuffix(std::string_view hay, size_t from, std::string_view pat) {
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
inline bool advancePartial(std::string_view pat, size_t& k, std::string_view hay, size_t& i) {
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

}  // namespace deskrelay::helpdesk::scan

#endif  // DESKRELAY_HELPDESK_BYTE_SEARCH_H_
