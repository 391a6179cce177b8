#include "chargeability/apportion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "chargeability/civil.h"

namespace deskrelay::chargeability {
namespace {

struct Case {
  const char* inicio;
  const char* fim;
  double totalMin;
  double normal;
  double extra;
};

// 2024-03-03 Sunday, 03-04 Monday, 03-08 Friday, 03-09 Saturday.
TEST(CalcNormalExtra, Table) {
  const Case cases[] = {
      {"2024-03-04 08:00:00.000", "2024-03-04 10:00:00.000", 120, 60.0, 60.0},
      {"2024-03-04 17:30:00", "2024-03-04 19:30:00", 90, 22.5, 67.5},
      {"2024-03-09 10:00:00.000", "2024-03-09 12:00:00.000", 120, 0.0, 120.0},
      {"2024-03-08 17:00:00.000", "2024-03-11 10:00:00.000", 240, 7.4, 232.6},
      {"2024-03-04 20:00:00.000", "2024-03-05 10:00:00.000", 100, 7.1, 92.9},
      {"2024-03-03 23:00:00", "2024-03-04 09:30:00", 45, 2.1, 42.9},
      {"2024-03-04 09:00:00", "2024-03-04 09:30:00", 120, 120.0, 0.0},
      {"2024-03-04 09:00:00.000", "2024-03-04 09:30:00.500", 30, 30.0, 0.0},
      {"2024-03-04 09:00:00.000", "2024-03-04 09:10:00.000", 0.05, 0.1, -0.1},
      {"2024-03-04 10:00:00", "2024-03-04 09:00:00", 60, 60, 0},
      {"2024-03-04 12:00:00.000", "2024-03-04 12:00:00.000", 15, 15, 0},
      {"", "2024-03-04 09:00:00", 60, 60, 0},
      {"04/03/2024 09:00", "2024-03-04 10:00:00", 60, 60, 0},
      // Not rounded when not apportioned.
      {"2024-03-04 10:00:00", "", 12.345, 12.345, 0},
      {"", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inicio) + " -> " + c.fim);
    const NormalExtra r = calcNormalExtra(c.inicio, c.fim, c.totalMin);
    EXPECT_EQ(r.normal, c.normal);
    EXPECT_EQ(r.extra, c.extra);
  }
}

TEST(CalcNormalExtra, FallsBackToTheFlexibleForm) {
  // Three fraction digits on one side only, four digits, a comma, one-digit
  // hour: all read by the second form and apportioned (60 of 120 minutes).
  const char* pairs[][2] = {
      {"2024-03-04 08:00:00.000", "2024-03-04 10:00:00"},
      {"2024-03-04 08:00:00.1234", "2024-03-04 10:00:00.1234"},
      {"2024-03-04 08:00:00,000", "2024-03-04 10:00:00,000"},
      {"2024-03-04 8:00:00", "2024-03-04 10:00:00.0"},
  };
  for (auto& p : pairs) {
    SCOPED_TRACE(std::string(p[0]) + " -> " + p[1]);
    const NormalExtra r = calcNormalExtra(p[0], p[1], 120);
    EXPECT_EQ(r.normal, 60.0);
    EXPECT_EQ(r.extra, 60.0);
  }
  // Unreadable in both forms: everything normal.
  const NormalExtra bad = calcNormalExtra("2024-03-04 08:00:00.", "2024-03-04 10:00:00", 120);
  EXPECT_EQ(bad.normal, 120.0);
  EXPECT_EQ(bad.extra, 0.0);
}

TEST(CalcNormalExtra, HugeMinutesStayFinite) {
  // The tenfold product of rounding overflows here; the results must not.
  const struct {
    const char* inicio;
    const char* fim;
    double minutes;
    double normal, extra;
  } cases[] = {
      {"2024-01-01 10:00:00", "2024-01-01 11:00:00", 1e308, 1e308, 0},   // Monday, in the window
      {"2024-01-06 10:00:00", "2024-01-06 11:00:00", 1e308, 0, 1e308},   // Saturday
      {"2024-01-01 10:00:00", "2024-01-01 11:00:00", -1e308, -1e308, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inicio) + " " + std::to_string(c.minutes));
    const NormalExtra r = calcNormalExtra(c.inicio, c.fim, c.minutes);
    EXPECT_EQ(r.normal, c.normal);
    EXPECT_EQ(r.extra, c.extra);
  }
}

TEST(ParseDateTime, Forms) {
  constexpr Instant kSec = 1'000'000'000;
  const Instant base = static_cast<Instant>(daysFromCivil({2024, 3, 4})) * kNanosPerDay;
  struct P {
    const char* text;
    bool millis;    // readable in the three-digit form
    bool flexible;  // readable in the other form
    Instant value;  // offset from 2024-03-04 00:00 when readable
  };
  const P cases[] = {
      {"2024-03-04 09:05:07.250", true, true, 32707 * kSec + 250'000'000},
      {"2024-03-04 09:05:07,250", true, true, 32707 * kSec + 250'000'000},
      {"2024-03-04 9:05:07.250", true, true, 32707 * kSec + 250'000'000},
      {"2024-03-04 09:05:07", false, true, 32707 * kSec},
      {"2024-03-04 09:05:07.5", false, true, 32707 * kSec + 500'000'000},
      {"2024-03-04 09:05:07.123456789", false, true, 32707 * kSec + 123'456'789},
      {"2024-03-04 09:05:07.1234567891", false, true, 32707 * kSec + 123'456'789},
      {"2024-03-04 23:59:59.999", true, true, 86399 * kSec + 999'000'000},
      {"2024-03-04 09:05:07.", false, false, 0},
      {"2024-03-04 09:05:07.25", false, true, 32707 * kSec + 250'000'000},
      {" 2024-03-04 09:05:07", false, false, 0},
      {"2024-03-04 09:05:07 ", false, false, 0},
      {"2024-03-04T09:05:07", false, false, 0},
      {"2024-03-04 109:05:07", false, false, 0},
      {"2024-03-04 09:5:07", false, false, 0},
      {"2024-3-04 09:05:07", false, false, 0},
      {"2024-03-04 24:00:00", false, false, 0},
      {"2024-03-04 23:60:00", false, false, 0},
      {"2024-03-04 23:00:60", false, false, 0},
      {"2024-13-04 09:05:07", false, false, 0},
      {"2024-00-04 09:05:07", false, false, 0},
      {"2024-03-00 09:05:07", false, false, 0},
      {"2024-04-31 09:05:07", false, false, 0},
      {"2023-02-29 09:05:07", false, false, 0},
      {"1900-02-29 09:05:07", false, false, 0},
      {"", false, false, 0},
  };
  for (const P& p : cases) {
    SCOPED_TRACE(p.text);
    auto m = parseDateTime(p.text, DateForm::kMillis);
    auto f = parseDateTime(p.text, DateForm::kFlexible);
    EXPECT_EQ(m.has_value(), p.millis);
    EXPECT_EQ(f.has_value(), p.flexible);
    if (m) {
      EXPECT_TRUE(*m == base + p.value);
    }
    if (f) {
      EXPECT_TRUE(*f == base + p.value);
    }
  }
  // Leap days, and years far outside what 64-bit nanoseconds reach.
  EXPECT_TRUE(parseDateTime("2024-02-29 00:00:00", DateForm::kFlexible).has_value());
  EXPECT_TRUE(parseDateTime("2000-02-29 00:00:00", DateForm::kFlexible).has_value());
  auto y0 = parseDateTime("0000-01-01 00:00:00", DateForm::kFlexible);
  auto y9999 = parseDateTime("9999-12-31 23:59:59.999", DateForm::kMillis);
  ASSERT_TRUE(y0 && y9999);
  EXPECT_TRUE(*y0 == static_cast<Instant>(-719528) * kNanosPerDay);
  EXPECT_TRUE(*y9999 == static_cast<Instant>(2932897) * kNanosPerDay - 1'000'000);
}

TEST(SpanMinutes, WholeMinutesPlusRemainder) {
  EXPECT_EQ(spanMinutes(0), 0.0);
  EXPECT_EQ(spanMinutes(90 * kNanosPerMinute), 90.0);
  EXPECT_EQ(spanMinutes(30 * kNanosPerMinute + 500'000'000), 30.0 + 500'000'000 / 60e9);
  EXPECT_EQ(overlapMin(0, 10, 20, 30), 0.0);
  EXPECT_EQ(overlapMin(20, 10, 0, 30), 0.0);
  EXPECT_EQ(overlapMin(0, 5 * kNanosPerMinute, 2 * kNanosPerMinute, 9 * kNanosPerMinute), 3.0);
}

// The day loop as written: one turn per calendar day, the date stepped on
// the calendar, the weekday kept by counting, each day's overlap added as a
// real.
int sakamotoWeekday(int64_t y, int m, int d) {  // 0 = Sunday
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return static_cast<int>(((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7 + 7) % 7);
}

Instant midnightByParse(const CivilDate& c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d 00:00:00", static_cast<long long>(c.year),
                c.month, c.day);
  auto t = parseDateTime(buf, DateForm::kFlexible);
  EXPECT_TRUE(t.has_value()) << buf;
  return t.value_or(0);
}

struct LoopSums {
  double real;   // each day's minutes added as a real
  Instant nanos; // each day's nanoseconds added exactly
};

LoopSums dayLoopReference(CivilDate date, Instant start, Instant end) {
  constexpr Instant kHour = 60 * kNanosPerMinute;
  double total = 0;
  Instant nanos = 0;
  int weekday = sakamotoWeekday(date.year, date.month, date.day);
  Instant midnight = midnightByParse(date);
  Instant cursor = start;
  while (cursor < end) {
    if (weekday >= 1 && weekday <= 5) {
      total += overlapMin(cursor, end, midnight + 9 * kHour, midnight + 18 * kHour);
      const Instant a = std::max(cursor, midnight + 9 * kHour);
      const Instant b = std::min(end, midnight + 18 * kHour);
      if (b > a) nanos += b - a;
    }
    if (++date.day > daysInMonth(date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) date.month = 1, ++date.year;
    }
    weekday = (weekday + 1) % 7;
    midnight += kNanosPerDay;
    cursor = midnight;
  }
  return {total, nanos};
}

TEST(MinutosNormais, ConstantTimeEqualsTheDayLoop) {
  std::mt19937_64 rng(20240313);
  auto uni = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const Instant kSec = 1'000'000'000;
  int differsFromOneConversion = 0;
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    CivilDate d;
    d.year = i % 50 == 0 ? uni(0, 9700) : uni(1990, 2040);
    d.month = static_cast<int>(uni(1, 12));
    d.day = static_cast<int>(uni(1, daysInMonth(d.year, d.month)));
    const Instant start = midnightByParse(d) + uni(0, 86399) * kSec +
                          (i % 3 == 0 ? 0 : uni(0, 999'999'999));
    Instant span;
    switch (i % 6) {
      case 0: span = uni(1, 86400) * kSec + uni(0, 999'999'999); break;      // within a day or so
      case 1: span = uni(1, 10) * kNanosPerDay + uni(-3600, 3600) * kSec; break;
      case 2: span = uni(1, 60) * kNanosPerDay + uni(0, 86399) * kSec; break;
      case 3: span = uni(1, 3650) * kNanosPerDay + uni(0, 86399'999'999) * 1000; break;
      case 4: span = uni(1, 14000) * kNanosPerDay + uni(1, 999'999'999); break;  // decades
      default: span = uni(1, 86400 * 3) * kSec / 7; break;
    }
    if (i % 400 == 7) span = uni(36500, 110000) * kNanosPerDay + uni(1, 999'999'999);  // centuries
    if (span <= 0) continue;
    const Instant end = start + span;
    const double fast = minutosNormaisEntre(start, end);
    const LoopSums slow = dayLoopReference(d, start, end);
    ++compared;
    ASSERT_EQ(fast, slow.real) << "case " << i;
    if (spanMinutes(slow.nanos) != slow.real) ++differsFromOneConversion;
  }
  EXPECT_GT(compared, 3900);
  // The running sum rounds along the way, so converting the exact total once
  // gives another double in some cases: the data must include such cases.
  EXPECT_GT(differsFromOneConversion, 0);
}

}  // namespace
}  // namespace deskrelay::chargeability
