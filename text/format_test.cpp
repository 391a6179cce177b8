#include "text/format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <string>

namespace deskrelay::text {
namespace {

TEST(Appendf, OneDecimalAsPrintfWritesIt) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0.0"},       {0.7, "0.7"},   {0.25, "0.2"},  // an exact half goes to even
      {0.35, "0.3"},    {-0.5, "-0.5"}, {-0.04, "-0.0"},
      {12, "12.0"},     {1234567.8, "1234567.8"},
  };
  for (const Case& k : cases) {
    std::string out = "x=";
    appendf(out, "%.1f", k.v);
    EXPECT_EQ(out, std::string("x=") + k.want) << k.v;
  }
}

// Texts longer than the stack buffer take the second pass, and what the
// string held before stays in front.
TEST(Appendf, TextsOfAnyLength) {
  std::string out = "head ";
  appendf(out, "%.1f", 1e300);
  ASSERT_EQ(out.size(), 5u + 301u + 2u);
  EXPECT_EQ(out.substr(0, 6), "head 1");
  EXPECT_EQ(out.substr(out.size() - 2), ".0");
  EXPECT_EQ(out.find('\0'), std::string::npos);

  for (size_t width : {size_t{254}, size_t{255}, size_t{256}, size_t{4000}}) {
    std::string s = "<";
    appendf(s, "%*d|%" PRId64, static_cast<int>(width), 7, int64_t{-3});
    EXPECT_EQ(s, "<" + std::string(width - 1, ' ') + "7|-3") << width;
  }
}

}  // namespace
}  // namespace deskrelay::text
