// White_Space and trimming: the property over every code point, and a table
// of texts with white space, look-alikes and invalid bytes at both ends.
#include "text/space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::text {
namespace {

TEST(WhiteSpace, ExactlyTheUnicodeProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                             0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                             0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool want = std::find(std::begin(spaces), std::end(spaces), cp) != std::end(spaces);
    ASSERT_EQ(isWhiteSpace(cp), want) << std::hex << uint32_t(cp);
  }
  EXPECT_FALSE(isWhiteSpace(0xFFFFFFFF));
}

TEST(TrimSpace, Table) {
  struct Case {
    std::string_view in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fa b\t ", "a b"},
      {" \t\n\v\f\r x \r\n", "x"},
      {"a b", "a b"},
      {" \xC2\xA0 ", ""},
      {"\xC2\xA0x\xC2\xA0", "x"},                  // NBSP
      {"\xC2\x85x\xC2\x85", "x"},                  // NEL
      {"\xC2\x85x\xC2\xA0", "x"},
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},          // ideographic space, NNBSP
      {"\xE3\x80\x80x\xE2\x80\xA9", "x"},          // paragraph separator
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F\xE1\x9A\x80", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // ZWSP is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},          // nor is the byte-order mark
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},          // nor U+180E any more
      {"\x1Cx\x1F", "\x1Cx\x1F"},                  // nor are the separators
      {"\x1C\x1D\x1E\x1Fx", "\x1C\x1D\x1E\x1Fx"},
      {"x\xE2\x80\xA0", "x\xE2\x80\xA0"},          // U+2020 dagger
      // Bytes that are not valid UTF-8 are not space, and trimming stops there.
      {"\xA0x\xA0", "\xA0x\xA0"},                  // a lone Latin-1 byte
      {"\xA0x", "\xA0x"},
      {"x\x85", "x\x85"},
      {"x\xC2", "x\xC2"},                          // a cut sequence
      {"x\xE2\xC2\xA0", "x\xE2"},                  // NBSP after an invalid byte
      {" \xFF ", "\xFF"},
      {"\xE2\x80 x", "\xE2\x80 x"},                // a cut EN QUAD
      {"x \xC3\xA9 ", "x \xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

// The result is a view into the argument, not a copy.
TEST(TrimSpace, ViewsTheArgument) {
  const std::string s = "\xC2\xA0 abc \t";
  const std::string_view t = trimSpace(s);
  EXPECT_EQ(t, "abc");
  EXPECT_EQ(t.data(), s.data() + 3);
}

}  // namespace
}  // namespace deskrelay::text
