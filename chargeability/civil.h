// Proleptic Gregorian calendar arithmetic on day numbers (days since
// 1970-01-01, negative before it), for dates as written: no time zone.
// Exact for years far beyond the four digits the callers read.
#ifndef DESKRELAY_CHARGEABILITY_CIVIL_H_
#define DESKRELAY_CHARGEABILITY_CIVIL_H_

#include <cstdint>

namespace deskrelay::chargeability {

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..daysInMonth
};

constexpr bool isLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr int daysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Floor division and modulo, for day numbers before the epoch.
constexpr int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Day number of a valid civil date (eras of 400 years, March-based years).
constexpr int64_t daysFromCivil(const CivilDate& c) {
  const int64_t y = c.year - (c.month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                      // [0, 399]
  const int64_t mp = c.month > 2 ? c.month - 3 : c.month + 9;             // [0, 11]
  const int64_t doy = (153 * mp + 2) / 5 + c.day - 1;                     // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;              // [0, 146096]
  return era * 146097 + doe - 719468;
}

// The same for a year of four digits, given as its century `hi` and its
// year in the century `lo` (both 0..99), month 1..12 and a valid day, with
// shifts and a table only: the date reader's hot path, where GCC would
// otherwise emit hardware divisions.
constexpr bool isLeapYear4(int hi, int lo) { return lo != 0 ? (lo & 3) == 0 : (hi & 3) == 0; }

constexpr int daysInMonth4(int hi, int lo, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && isLeapYear4(hi, lo) ? 1 : 0);
}

constexpr int64_t daysFromCivil4(int hi, int lo, int m, int d) {
  constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t y = hi * 100 + lo;
  const int64_t centuries = hi + (lo != 0 ? 1 : 0);  // years c*100 in [0, y)
  const int64_t leapsBefore = ((y + 3) >> 2) - centuries + ((centuries + 3) >> 2);
  const int64_t doy = kBefore[m - 1] + (m > 2 && isLeapYear4(hi, lo) ? 1 : 0) + d - 1;
  return y * 365 + leapsBefore + doy - 719528;
}

// 0 = Sunday ... 6 = Saturday; 1970-01-01 was a Thursday.
constexpr int weekdayOf(int64_t dayNumber) { return static_cast<int>(floorMod(dayNumber + 4, 7)); }

constexpr bool isWeekday(int64_t dayNumber) {
  const int w = weekdayOf(dayNumber);
  return w >= 1 && w <= 5;
}

// Monday-to-Friday days in the day numbers [first, last]; 0 when last < first.
constexpr int64_t weekdaysBetween(int64_t first, int64_t last) {
  if (last < first) return 0;
  // Weekdays from the Monday 1970-01-05 up to day d (exclusive), negative
  // before it: five per whole week, then the days of the broken week.
  auto before = [](int64_t d) {
    const int64_t monday = 4;
    const int64_t off = d - monday;
    const int64_t weeks = floorDiv(off, 7);
    const int64_t rest = off - weeks * 7;  // 0 = Monday .. 6 = Sunday
    return weeks * 5 + (rest < 5 ? rest : 5);
  };
  return before(last + 1) - before(first);
}

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_CIVIL_H_
