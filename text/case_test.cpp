// Simple lowercase and the case fold on the characters where they matter:
// ASCII, Latin-1, KELVIN SIGN, LONG S, the dotted I, scripts beyond the BMP,
// and bytes that are not UTF-8.
#include "text/case.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace deskrelay::text {
namespace {

TEST(LowerText, Table) {
  struct Case {
    std::string_view in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"ABC_z09", "abc_z09"},
      {"\xC3\x89\xC3\x87\xC3\x83O", "\xC3\xA9\xC3\xA7\xC3\xA3o"},  // ÉÇÃO
      {"\xE2\x84\xAA", "k"},                                       // KELVIN SIGN
      {"\xC4\xB0", "i"},                                           // İ
      {"\xCE\xA3\xD0\xAF", "\xCF\x83\xD1\x8F"},                    // Σ Я
      {"\xC5\xBF", "\xC5\xBF"},                                    // LONG S has no lowercase
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                          // invalid bytes kept
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                    // Deseret
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowerText(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

TEST(SimpleLower, Table) {
  struct Case {
    char32_t in, want;
  };
  const std::vector<Case> cases = {
      {'A', 'a'},         {'Z', 'z'},        {'a', 'a'},         {'@', '@'},
      {'[', '['},         {0xC0, 0xE0},      {0xD7, 0xD7},       {0xDE, 0xFE},
      {0x130, 'i'},       {0x131, 0x131},    {0x17F, 0x17F},     {0x212A, 'k'},
      {0x212B, 0xE5},     {0x1E9E, 0xDF},    {0x10400, 0x10428}, {0x1E921, 0x1E943},
      {kInvalid, kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(simpleLower(c.in), c.want) << std::hex << uint32_t(c.in);
}

TEST(FoldCase, Table) {
  struct Case {
    char32_t in, want;
  };
  const std::vector<Case> cases = {
      {'K', 'k'},       {'k', 'k'},       {0x212A, 'k'},     // KELVIN SIGN meets k
      {'S', 's'},       {0x17F, 's'},                        // LONG S meets s
      {0x130, 0x130},   {'I', 'i'},       {0x131, 0x131},    // dotted and dotless I alone
      {0xC0, 0xE0},     {0x3A3, 0x3C3},   {0x10400, 0x10428},
      {kInvalid, kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(foldCase(c.in), c.want) << std::hex << uint32_t(c.in);
}

}  // namespace
}  // namespace deskrelay::text
