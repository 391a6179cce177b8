// UTF-8 decoding against Unicode's table of well-formed byte sequences, and
// encoding round trips over every scalar value.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::text {
namespace {

TEST(Utf8, DecodeTable) {
  struct Case {
    std::string_view in;
    char32_t cp;
    size_t len;
  };
  const std::vector<Case> cases = {
      {"A", 'A', 1},
      {std::string_view("\0", 1), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // One invalid byte at a time, whatever follows.
      {"\x80", kInvalid, 1},
      {"\xBF\x80", kInvalid, 1},
      {"\xC0\x80", kInvalid, 1},          // overlong NUL
      {"\xC1\xBF", kInvalid, 1},          // overlong
      {"\xE0\x9F\xBF", kInvalid, 1},      // overlong
      {"\xED\xA0\x80", kInvalid, 1},      // surrogate
      {"\xED\xBF\xBF", kInvalid, 1},      // surrogate
      {"\xF0\x8F\xBF\xBF", kInvalid, 1},  // overlong
      {"\xF4\x90\x80\x80", kInvalid, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kInvalid, 1},
      {"\xFF", kInvalid, 1},
      // Cut or broken sequences.
      {"\xC3", kInvalid, 1},
      {"\xC3" "A", kInvalid, 1},
      {"\xE2\x82", kInvalid, 1},
      {"\xE2\x82" "A", kInvalid, 1},
      {"\xE2" "A\x82", kInvalid, 1},
      {"\xF0\x9F\x98", kInvalid, 1},
      {"\xF0\x9F\x98\xC0", kInvalid, 1},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeAt(c.in, 0);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(d.len, c.len) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(validLength(c.in, 0), c.cp == kInvalid ? 0 : c.len);
  }
  // decodeAt reads from i, and never past the end of the view.
  EXPECT_EQ(decodeAt("x\xC3\xA9", 1).cp, 0xE9u);
  EXPECT_EQ(decodeAt(std::string_view("\xC3\xA9", 1), 0).cp, kInvalid);
}

// Every lead byte with every second byte, the rest continuation bytes or
// not: the length must be the one Unicode's Table 3-7 gives.
TEST(Utf8, ValidLengthFollowsTheWellFormedTable) {
  struct Row {
    unsigned lead0, lead1, lo, hi;  // lead byte range, second byte range
    size_t len;
  };
  const Row table[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto expected = [&](unsigned b0, unsigned b1, size_t tailConts) -> size_t {
    for (const Row& r : table) {
      if (b0 < r.lead0 || b0 > r.lead1) continue;
      if (b1 < r.lo || b1 > r.hi) return 0;
      return r.len - 2 <= tailConts ? r.len : 0;
    }
    return 0;
  };
  for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (size_t conts = 0; conts <= 2; ++conts) {
        std::string s = {char(b0), char(b1)};
        for (size_t k = 0; k < conts; ++k) s += '\x80';
        if (conts < 2) s += 'A';  // a byte that continues nothing
        ASSERT_EQ(validLength(s, 0), expected(b0, b1, conts))
            << std::hex << b0 << " " << b1 << " conts " << conts;
      }
    }
  }
}

TEST(Utf8, EncodeKnownBytes) {
  auto enc = [](char32_t cp) {
    std::string s = "<";
    appendUtf8(s, cp);
    return s;
  };
  EXPECT_EQ(enc(0), std::string("<\0", 2));
  EXPECT_EQ(enc('a'), "<a");
  EXPECT_EQ(enc(0x7F), "<\x7F");
  EXPECT_EQ(enc(0x80), "<\xC2\x80");
  EXPECT_EQ(enc(0xE9), "<\xC3\xA9");
  EXPECT_EQ(enc(0x7FF), "<\xDF\xBF");
  EXPECT_EQ(enc(0x800), "<\xE0\xA0\x80");
  EXPECT_EQ(enc(0xFFFD), "<\xEF\xBF\xBD");
  EXPECT_EQ(enc(0xFFFF), "<\xEF\xBF\xBF");
  EXPECT_EQ(enc(0x10000), "<\xF0\x90\x80\x80");
  EXPECT_EQ(enc(0x10FFFF), "<\xF4\x8F\xBF\xBF");
  EXPECT_EQ(enc(0xD800), "<\xED\xA0\x80");  // encoded as is; callers keep surrogates out
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string s;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    s.clear();
    appendUtf8(s, cp);
    const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(s.size(), want) << std::hex << uint32_t(cp);
    const Decoded d = decodeAt(s, 0);
    ASSERT_EQ(d.cp, cp) << std::hex << uint32_t(cp);
    ASSERT_EQ(d.len, want) << std::hex << uint32_t(cp);
  }
}

}  // namespace
}  // namespace deskrelay::text
