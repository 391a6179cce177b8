/*
 * Checks date reading, rounding and apportioning with tables of worked cases and with seeded
 * random inputs compared against slower oracles written out here. The oracles are a digit-by-digit
 * reader, std::round on the tenfold value, and a loop that takes one turn per calendar day.
 * Doubles are compared exactly, because the constant-time sum has to give the same double as the
 * loop. The day loop itself relies on parseDateTime for its first midnight and on overlapMin, so
 * the tests of those two support its verdict. The larger random tests also count the cases they
 * compared, so they cannot pass on almost no data.
 */
#include "chargeability/apportion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chargeability/civil.h"

namespace deskrelay::chargeability {
namespace {

// One record and its expected split: the two texts and totalMin go in, normal and extra must come
// out.
struct Case {
  const char* inicio;
  const char* fim;
  double totalMin;
  double normal;
  double extra;
};

// 2024-03-03 Sunday, 03-04 Monday, 03-08 Friday, 03-09 Saturday.
TEST(CalcNormalExtra, Table) {
  // Friday 17:00 to Monday 10:00 is 3900 minutes, of which 60 on Friday and 60 on Monday lie in
  // the window: 240 * 120 / 3900 is 7.38, so 7.4 normal and 232.6 extra. The 0.05 record lies
  // wholly in the window, and its half tenth rounds up to 0.1; the rest, -0.05, rounds away from
  // zero to -0.1, so extra can be negative.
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
    // Exact comparison works because a rounded result is a whole number divided by 10, which is
    // the same double as the one-decimal literal.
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
  // A point with no digit after it makes the start unreadable, so the total comes back whole and
  // unapportioned.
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
  // Ten times 1e308 is infinite, so the rounding hands the value back as it is. The Monday records
  // have a share of exactly 1 and the Saturday one exactly 0, which leaves the other part exactly
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inicio) + " " + std::to_string(c.minutes));
    const NormalExtra r = calcNormalExtra(c.inicio, c.fim, c.minutes);
    EXPECT_EQ(r.normal, c.normal);
    EXPECT_EQ(r.extra, c.extra);
  }
}

TEST(ParseDateTime, Forms) {
  constexpr Instant kSec = 1'000'000'000;
  // Midnight of the day most rows share; the table gives offsets from it. 09:05:07 is 9 * 3600 + 5
  // * 60 + 7 = 32707 seconds.
  const Instant base = static_cast<Instant>(daysFromCivil({2024, 3, 4})) * kNanosPerDay;
  struct P {
    const char* text;
    bool millis;    // readable in the three-digit form
    bool flexible;  // readable in the other form
    Instant value;  // offset from 2024-03-04 00:00 when readable
  };
  // The rows go in both directions around each rule: two fraction digits are flexible only, a
  // tenth digit is dropped, and a bare point fails in both forms. "109:05:07" fails because the
  // reader takes at most two hour digits and then needs a colon. The last dates are refused by the
  // calendar, 1900 being no leap year.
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
      // Points are 128-bit integers, which the standard streams cannot print, hence EXPECT_TRUE
      // over ==.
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
  // Year 0 begins 719528 days before 1970. Day 2932897 would be 10000-01-01, so the last readable
  // millisecond is one million nanoseconds before its midnight.
  EXPECT_TRUE(*y0 == static_cast<Instant>(-719528) * kNanosPerDay);
  EXPECT_TRUE(*y9999 == static_cast<Instant>(2932897) * kNanosPerDay - 1'000'000);
}

// The reader as first written, digit by digit through the general
// calendar: the oracle for the table-driven one.
std::optional<Instant> referenceParse(std::string_view text, DateForm form) {
  // Gives -1 past the end as well as for a non-digit, so the code below needs no length check of
  // its own. A character below '0' wraps to a huge unsigned value and fails the same d < 10 test.
  auto digitAt = [&](size_t i) -> int {
    if (i >= text.size()) return -1;
    const unsigned d = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    return d < 10 ? static_cast<int>(d) : -1;
  };
  // -1 marks a failed field, which keeps it apart from a real zero such as year "0000".
  auto digitsAt = [&](size_t i, int n) -> int64_t {
    int64_t v = 0;
    for (int k = 0; k < n; ++k) {
      const int d = digitAt(i + static_cast<size_t>(k));
      if (d < 0) return -1;
      v = v * 10 + d;
    }
    return v;
  };
  auto charAt = [&](size_t i, char c) { return i < text.size() && text[i] == c; };
  const int64_t year = digitsAt(0, 4), month = digitsAt(5, 2), day = digitsAt(8, 2);
  if (year < 0 || month < 0 || day < 0 || !charAt(4, '-') || !charAt(7, '-') || !charAt(10, ' ')) {
    return std::nullopt;
  }
  int64_t hour = digitAt(11);
  size_t i = 12;
  if (hour < 0) return std::nullopt;
  // The second hour digit is optional: i ends on the colon, at 13 for "09:05:07" and at 12 for
  // "9:05:07".
  if (const int d = digitAt(12); d >= 0) hour = hour * 10 + d, i = 13;
  const int64_t minute = digitsAt(i + 1, 2), second = digitsAt(i + 4, 2);
  if (!charAt(i, ':') || minute < 0 || !charAt(i + 3, ':') || second < 0) return std::nullopt;
  i += 6;
  int64_t nanos = 0;
  const bool point = charAt(i, '.') || charAt(i, ',');
  if (form == DateForm::kMillis) {
    const int64_t millis = point ? digitsAt(i + 1, 3) : -1;
    if (millis < 0) return std::nullopt;
    nanos = millis * 1'000'000;
    // Steps over the point and exactly three digits; a fourth digit is left over and fails the
    // end-of-text check below.
    i += 4;
  } else if (point) {
    if (digitAt(++i) < 0) return std::nullopt;
    // After nine digits the integer division has brought scale down to 0, so later digits are
    // still consumed but add nothing.
    int64_t scale = 100'000'000;
    for (int d; (d = digitAt(i)) >= 0; ++i) {
      nanos += d * scale;
      scale /= 10;
    }
  }
  if (i != text.size()) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, static_cast<int>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int64_t dn = daysFromCivil({year, static_cast<int>(month), static_cast<int>(day)});
  // The day number is widened before multiplying: day 2932896 is about 2.5e20 nanoseconds, beyond
  // 64 bits. The time of day, below 8.64e13, fits.
  return static_cast<Instant>(dn) * kNanosPerDay +
         ((hour * 60 + minute) * 60 + second) * 1'000'000'000 + nanos;
}

TEST(ParseDateTime, AgreesWithTheDigitByDigitReaderOnMutatedTexts) {
  std::mt19937_64 rng(7);
  auto uni = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
  const std::string seeds[] = {"2024-03-04 09:05:07.250", "2024-02-29 9:05:07",
                               "1900-02-28 23:59:59,123456789012", "0000-01-01 00:00:00.0",
                               "9999-12-31 23:59:59.999"};
  // Besides the separators the format uses, it has '/' and ':', the neighbours of '0' and '9' in
  // ASCII, where an off-by-one digit test would show.
  const std::string alphabet = "0123456789-: .,/x\n";
  int readable = 0;
  for (int k = 0; k < 200000; ++k) {
    std::string t = seeds[static_cast<size_t>(k) % std::size(seeds)];
    for (size_t edits = uni(0, 3); edits > 0; --edits) {
      // The position may equal the length: inserting there appends, while overwriting and erasing
      // need the bounds check. The default case cuts the text short at that position.
      const size_t at = uni(0, t.size());
      const char c = alphabet[uni(0, alphabet.size() - 1)];
      switch (uni(0, 3)) {
        case 0: if (at < t.size()) t[at] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2: if (at < t.size()) t.erase(at, 1); break;
        default: t.resize(at); break;
      }
    }
    for (DateForm form : {DateForm::kMillis, DateForm::kFlexible}) {
      const auto want = referenceParse(t, form);
      const auto got = parseDateTime(t, form);
      ASSERT_EQ(got.has_value(), want.has_value()) << t;
      if (got) {
        ASSERT_TRUE(*got == *want) << t;
        ++readable;
      }
    }
  }
  // Two readers that both refuse a text agree trivially, so enough texts must remain readable for
  // the values to be compared. Each text counts once per form that reads it.
  EXPECT_GT(readable, 20000);
}

// round1 is the tenfold value rounded as std::round does, bit for bit:
// halves, the doubles beside them, signed zeros, huge and tiny values.
TEST(Round1, IsStdRoundOfTheTenfold) {
  auto want = [](double x) {
    const double t = x * 10;
    return std::isfinite(t) ? std::round(t) / 10 : x;
  };
  // Picks places where rounding goes wrong easily: exact half tenths of both signs,
  // 0.04999999999999999 just under one, and values around 2^52 / 10, since doubles from 2^52 up
  // have no fraction. The last entry comes from the largest double below 0.5, which adding a half
  // and flooring would wrongly take to 1.
  std::vector<double> xs = {0.0, -0.0, 0.05, -0.05, 0.04999999999999999, 0.15, -0.25, 0.35,
                            1e-300, -1e-300, 4503599627370496.0 / 10, 4503599627370497.0 / 10,
                            9007199254740993.0, 1e308, -1e308, 0.49999999999999994 / 10};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200000; ++i) {
    // Random bits reach all exponents, subnormals and infinities, which random decimal values
    // would hardly touch. NaNs are skipped.
    const uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, 8);
    if (std::isnan(x)) continue;
    xs.push_back(x);
    // With no shift this is an exact half: 7 + 0.5 is 7.5, and the tested 0.75 must round to 0.8.
    // The two lines after it take the doubles just below and just above, the latter negated;
    // larger shifts give finer binary fractions.
    const double h = std::ldexp(static_cast<double>(rng() % 4096) + 0.5, -static_cast<int>(rng() % 8));
    xs.push_back(h / 10);
    xs.push_back(std::nextafter(h, 0.0) / 10);
    xs.push_back(-std::nextafter(h, 1e9) / 10);
  }
  for (double x : xs) {
    const double got = round1(x), w = want(x);
    // Compared as bits because == holds 0.0 and -0.0 equal, and -1e-300 must round to -0.0.
    uint64_t a, b;
    std::memcpy(&a, &got, 8);
    std::memcpy(&b, &w, 8);
    ASSERT_EQ(a, b) << x;
  }
}

TEST(SpanMinutes, WholeMinutesPlusRemainder) {
  EXPECT_EQ(spanMinutes(0), 0.0);
  EXPECT_EQ(spanMinutes(90 * kNanosPerMinute), 90.0);
  EXPECT_EQ(spanMinutes(30 * kNanosPerMinute + 500'000'000), 30.0 + 500'000'000 / 60e9);
  // Disjoint and reversed intervals both put the later start after the earlier end, which must
  // give 0 and not a negative span. The third case shares minutes 2 to 5.
  EXPECT_EQ(overlapMin(0, 10, 20, 30), 0.0);
  EXPECT_EQ(overlapMin(20, 10, 0, 30), 0.0);
  EXPECT_EQ(overlapMin(0, 5 * kNanosPerMinute, 2 * kNanosPerMinute, 9 * kNanosPerMinute), 3.0);
}

// The day loop as written: one turn per calendar day, the date stepped on
// the calendar, the weekday kept by counting, each day's overlap added as a
// real.
int sakamotoWeekday(int64_t y, int m, int d) {  // 0 = Sunday
  // January and February count as months of the year before, so a leap day comes last in its year.
  // For 2024-03-04 the sum is 2024 + 506 - 20 + 5 + 2 + 4 = 2521, and 2521 % 7 is 1, a Monday.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return static_cast<int>(((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7 + 7) % 7);
}

// Goes through text, so the year must have four digits; a date that cannot be read fails the test
// and yields 0.
Instant midnightByParse(const CivilDate& c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d 00:00:00", static_cast<long long>(c.year),
                c.month, c.day);
  auto t = parseDateTime(buf, DateForm::kFlexible);
  EXPECT_TRUE(t.has_value()) << buf;
  return t.value_or(0);
}

// Two totals of the same overlaps. The first rounds at each addition, as the function under test
// must; the second is exact and shows whether that rounding mattered.
struct LoopSums {
  double real;   // each day's minutes added as a real
  Instant nanos; // each day's nanoseconds added exactly
};

// The date must be the calendar day that holds start, since the first midnight and weekday come
// from it and later ones are only stepped on. An end exactly at midnight adds no turn for the day
// it opens.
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
    // Every fiftieth start may lie anywhere in the years 0 to 9700, which reaches points too large
    // for 64-bit nanoseconds; the others stay in ordinary years.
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
      // Dividing by 7 gives spans that are mostly not whole seconds, so the remainders in
      // nanoseconds are exercised too.
      default: span = uni(1, 86400 * 3) * kSec / 7; break;
    }
    // Only ten of the 4000 turns get such a span, as the reference loop needs one turn for each of
    // up to 110000 days.
    if (i % 400 == 7) span = uni(36500, 110000) * kNanosPerDay + uni(1, 999'999'999);  // centuries
    if (span <= 0) continue;
    const Instant end = start + span;
    const double fast = minutosNormaisEntre(start, end);
    const LoopSums slow = dayLoopReference(d, start, end);
    ++compared;
    // Equality must be exact: addRepeatedly has to round where the running sum crosses a power of
    // two, just as the loop does.
    ASSERT_EQ(fast, slow.real) << "case " << i;
    if (spanMinutes(slow.nanos) != slow.real) ++differsFromOneConversion;
  }
  EXPECT_GT(compared, 3900);
  // The running sum rounds along the way, so converting the exact total once
  // gives another double in some cases: the data must include such cases.
  EXPECT_GT(differsFromOneConversion, 0);
}

// The record as texts, read and apportioned by calcNormalExtra, against the
// day loop over the point the fields denote by the general calendar formula.
TEST(CalcNormalExtra, EqualsTheDayLoopOnTexts) {
  std::mt19937_64 rng(20261220);
  auto uni = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const Instant kSec = 1'000'000'000;
  // The point is built from the same fields as the text, not by parsing it, so a misread text
  // shows as a wrong share.
  struct Text {
    std::string text;
    Instant point;
    CivilDate date;
  };
  // Variant 0 has a two-digit hour and no fraction, 1 an unpadded hour, 2 a fraction after a point
  // and 3 one after a comma.
  auto makeText = [&](CivilDate d, int variant) {
    const int h = static_cast<int>(uni(0, 23)), mi = static_cast<int>(uni(0, 59)),
              se = static_cast<int>(uni(0, 59));
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, variant == 1 ? "%04lld-%02d-%02d %d:%02d:%02d"
                                                        : "%04lld-%02d-%02d %02d:%02d:%02d",
                          static_cast<long long>(d.year), d.month, d.day, h, mi, se);
    Instant point = static_cast<Instant>(daysFromCivil(d)) * kNanosPerDay +
                    ((h * 60 + mi) * 60 + se) * kSec;
    if (variant >= 2) {  // a fraction of 1..12 digits, ',' or '.'
      const int digits = static_cast<int>(uni(1, 12));
      buf[n++] = variant == 3 ? ',' : '.';
      // Digits past the ninth go into the text but add nothing to the point, since scale is 0 by
      // then; the parser has to drop them likewise.
      int64_t scale = 100'000'000;
      for (int k = 0; k < digits; ++k) {
        const int digit = static_cast<int>(uni(0, 9));
        buf[n++] = static_cast<char>('0' + digit);
        point += digit * scale;
        scale /= 10;
      }
    }
    return Text{std::string(buf, static_cast<size_t>(n)), point, d};
  };
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    CivilDate a;
    a.year = i % 40 == 0 ? uni(0, 9990) : uni(1995, 2035);
    a.month = static_cast<int>(uni(1, 12));
    a.day = static_cast<int>(uni(1, daysInMonth(a.year, a.month)));
    // Mostly the same day or the next; sometimes weeks, years or centuries.
    const int64_t apart = i % 3 != 0 ? uni(0, 1) : i % 30 == 0 ? uni(30000, 120000) : uni(0, 900);
    const int64_t bn = daysFromCivil(a) + apart;
    CivilDate b = a;
    // Finds the year holding bn, then takes off whole months from the zero-based day of the year.
    // In 2024, 59 less January's 31 leaves 28, which is within February's 29 days, so the date is
    // February 29.
    for (int64_t y = a.year; y <= 9999; ++y) {  // the date of day number bn
      const int64_t jan1 = daysFromCivil({y, 1, 1}), next = daysFromCivil({y + 1, 1, 1});
      if (bn >= next) continue;
      b.year = y;
      int64_t doy = bn - jan1;
      for (b.month = 1; doy >= daysInMonth(y, b.month); ++b.month) doy -= daysInMonth(y, b.month);
      b.day = static_cast<int>(doy) + 1;
      break;
    }
    // An end after 9999 cannot be written with four digits; the search above found no date for it.
    if (bn >= daysFromCivil({10000, 1, 1})) continue;
    const Text s = makeText(a, static_cast<int>(i % 4));
    // Dividing by 4 first makes the end's variant change every four turns, so sixteen turns cover
    // all pairs of forms.
    const Text e = makeText(b, static_cast<int>((i / 4) % 4));
    // Quarter minutes, from 0.25 to 25000, often need rounding to tenths, so a total wrongly
    // rounded in the fallback would be noticed.
    const double minutes = static_cast<double>(uni(1, 100000)) / 4;
    const NormalExtra got = calcNormalExtra(s.text, e.text, minutes);
    SCOPED_TRACE(s.text + " -> " + e.text);
    // Texts on the same day often come out in the wrong order; the total must then return
    // unrounded and wholly normal.
    if (e.point <= s.point) {
      EXPECT_EQ(got.normal, minutes);
      EXPECT_EQ(got.extra, 0.0);
      continue;
    }
    // Always divides, so it also checks that the shortcuts for shares of 1 and 0 in
    // calcNormalExtra give what the division would.
    const double prop = dayLoopReference(s.date, s.point, e.point).real / spanMinutes(e.point - s.point);
    // Rounded as std::round does, not by the code under test.
    auto tenth = [](double x) { return std::isfinite(x * 10) ? std::round(x * 10) / 10 : x; };
    const double normal = tenth(prop * minutes);
    ASSERT_EQ(got.normal, normal);
    // The extra part is what the already rounded normal part leaves, rounded again, not a share
    // worked out by itself.
    ASSERT_EQ(got.extra, tenth(minutes - normal));
    ++compared;
  }
  EXPECT_GT(compared, 2000);
}

// The four-digit calendar without divisions agrees with the general one on
// every date it reads.
TEST(Civil, FourDigitYearsAgreeWithTheGeneralFormula) {
  // Goes through all 10000 years day by day, 3652425 dates, so nothing is left to sampling. The
  // year is passed as its two halves: 2024 is hi 20 and lo 24.
  for (int hi = 0; hi < 100; ++hi) {
    for (int lo = 0; lo < 100; ++lo) {
      const int64_t y = hi * 100 + lo;
      ASSERT_EQ(isLeapYear4(hi, lo), isLeapYear(y)) << y;
      for (int m = 1; m <= 12; ++m) {
        ASSERT_EQ(daysInMonth4(hi, lo, m), daysInMonth(y, m)) << y << "-" << m;
        for (int d = 1; d <= daysInMonth(y, m); ++d) {
          ASSERT_EQ(daysFromCivil4(hi, lo, m, d), daysFromCivil({y, m, d})) << y << "-" << m;
        }
      }
    }
  }
}

}  // namespace
}  // namespace deskrelay::chargeability
