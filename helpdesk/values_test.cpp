#include "helpdesk/values.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace deskrelay::helpdesk
