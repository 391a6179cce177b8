// Entity decoding: decodeEntities and the streaming EntityDecoder behind it
// (contracts in extract.h and scanners.h). One pass gives what the four
// whole-text replacements in their order would; the fast path copies runs
// without '&' sixteen bytes at a time, and only an entity that may be cut
// at a piece's end takes the careful byte-by-byte way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk {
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

void decodeEntitiesInto(std::string_view s, std::string& out) {
  EntityDecoder d;
  d.feed(s, out);
  d.flush(out);
}

}  // namespace scan

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scan::decodeEntitiesInto(s, out);
  return out;
}

}  // namespace deskrelay::helpdesk
