// The database value readers on tables of edge cases.
#include "helpdesk/values.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace deskrelay::helpdesk {
namespace {

TEST(FormatDateBR, Table) {
  EXPECT_EQ(formatDateBR(""), "");
  EXPECT_EQ(formatDateBR("2024-03-0"), "");
  EXPECT_EQ(formatDateBR("2024-03-05"), "05/03/2024");
  EXPECT_EQ(formatDateBR("2024-03-05 14:3"), "05/03/2024");  // 15 bytes: no time
  EXPECT_EQ(formatDateBR("2024-03-05 14:30"), "05/03/2024 14:30");
  EXPECT_EQ(formatDateBR("2024-03-05 14:30:59.123"), "05/03/2024 14:30");
  EXPECT_EQ(formatDateBR("2024-03-05T14:30:59"), "05/03/2024 14:30");  // offset 10 ignored
  EXPECT_EQ(formatDateBR("05/03/2024 14:30"), "05/03/2024 14:30");     // unchanged
  EXPECT_EQ(formatDateBR("2024-0305xx"), "2024-0305xx");                // two parts
  EXPECT_EQ(formatDateBR("2024-03-0-5"), "2024-03-0-5");                // four parts
  EXPECT_EQ(formatDateBR("ab-cd-efgh"), "efgh/cd/ab");                  // no digit test
  EXPECT_EQ(formatDateBR("--........"), "........//");
}

TEST(ParseFloat, Table) {
  EXPECT_EQ(parseFloat("1.5"), 1.5);
  EXPECT_EQ(parseFloat("-2.25"), -2.25);
  EXPECT_EQ(parseFloat("+3"), 3);
  EXPECT_EQ(parseFloat("1,5"), 1);
  EXPECT_EQ(parseFloat("12,75"), 12);
  EXPECT_EQ(parseFloat(""), 0);
  EXPECT_EQ(parseFloat("   "), 0);
  EXPECT_EQ(parseFloat(",5"), 0);
  EXPECT_EQ(parseFloat("abc"), 0);
  EXPECT_EQ(parseFloat("x1"), 0);
  EXPECT_EQ(parseFloat("  \t4.5h"), 4.5);
  EXPECT_EQ(parseFloat("\xC2\xA0" "7"), 7);   // NBSP is skipped
  EXPECT_EQ(parseFloat("\n5"), 0);            // a line break first gives 0
  EXPECT_EQ(parseFloat(" \r\n5"), 0);
  EXPECT_EQ(parseFloat("5\n"), 5);
  EXPECT_EQ(parseFloat(".5"), 0.5);
  EXPECT_EQ(parseFloat("5."), 5);
  EXPECT_EQ(parseFloat("."), 0);
  EXPECT_EQ(parseFloat("-"), 0);
  EXPECT_EQ(parseFloat("-.e1"), 0);
  EXPECT_EQ(parseFloat("1e3"), 1000);
  EXPECT_EQ(parseFloat("1E+2x"), 100);
  EXPECT_EQ(parseFloat("2.5e-1"), 0.25);
  EXPECT_EQ(parseFloat("1e"), 0);    // an exponent without digits
  EXPECT_EQ(parseFloat("1e+"), 0);
  EXPECT_EQ(parseFloat("1ex"), 0);
  EXPECT_EQ(parseFloat("0x10"), 0);  // no hex: "0" then "x" ends it
  EXPECT_EQ(parseFloat("1e400"), 0); // out of range is not a valid number
  EXPECT_EQ(parseFloat("007"), 7);
  EXPECT_EQ(parseFloat("1_000"), 1);
  EXPECT_TRUE(std::isnan(parseFloat("NaN")));
  EXPECT_TRUE(std::isnan(parseFloat("nanny")));
  EXPECT_EQ(parseFloat("-nan"), 0);  // a sign goes only before Inf
  EXPECT_EQ(parseFloat("Inf"), INFINITY);
  EXPECT_EQ(parseFloat("-inf"), -INFINITY);
  EXPECT_EQ(parseFloat("+INFINITY"), INFINITY);
  EXPECT_EQ(parseFloat("in"), 0);
  EXPECT_EQ(parseFloat("na"), 0);
}


// Plain decimals of every length around the exact-double limits, bit for bit
// against std::from_chars.
TEST(ParseFloat, PlainDecimalsMatchFromChars) {
  std::mt19937_64 rng(17);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int iter = 0; iter < 200000; ++iter) {
    std::string s;
    const size_t sign = below(4);
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    const size_t intDigits = 1 + below(iter % 4 == 0 ? 22 : 8);
    for (size_t k = 0; k < intDigits; ++k) s += char('0' + (k == 0 && below(3) ? 9 : below(10)));
    if (below(4)) {
      s += '.';
      const size_t fracDigits = below(iter % 4 == 1 ? 25 : 16);
      for (size_t k = 0; k < fracDigits; ++k) s += char('0' + below(10));
    }
    if (below(20) == 0) s += "e" + std::to_string(below(40));
    const char* first = s.data() + (s[0] == '+');
    double want = 0;
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), want);
    if (ec != std::errc() || ptr != s.data() + s.size()) want = 0;
    const double got = parseFloat(s);
    uint64_t a, b;
    std::memcpy(&a, &want, 8);
    std::memcpy(&b, &got, 8);
    ASSERT_EQ(a, b) << s;
  }
  // 2^53 and its neighbours as integers and as scaled decimals.
  for (const char* t : {"9007199254740992", "9007199254740993", "9007199254740991",
                        "900719925474099.3", "0.9007199254740993", "-0.0", "0.0000000000000000001"}) {
    double want = 0;
    std::from_chars(t, t + std::strlen(t), want);
    EXPECT_EQ(parseFloat(t), want) << t;
    EXPECT_EQ(std::signbit(parseFloat(t)), std::signbit(want)) << t;
  }
}

}  // namespace
}  // namespace deskrelay::helpdesk
