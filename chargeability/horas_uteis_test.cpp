/*
 * Checks the weekday-hours count against fixed dates, a day-by-day walk and periods near the
 * int64_t limit. Exact double comparison works because results are whole multiples of 8.
 */
#include "chargeability/horas_uteis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace deskrelay::chargeability {
namespace {

TEST(HorasUteis, FixedToday) {
  const CivilDate wed{2024, 3, 13}, sat{2024, 3, 9}, mon{2024, 3, 11};
  struct C {
    CivilDate today;
    int64_t dias;
    double horas;
  };
  // For wed and 30 days, four whole weeks give 20 weekdays, and the 13th and 12th add two: 22 * 8
  // = 176.
  const C cases[] = {
      {wed, 30, 176}, {sat, 1, 0}, {sat, 2, 8}, {mon, 3, 8},  {mon, 1, 8},
      {wed, 0, 0},    {wed, -1, 0}, {wed, std::numeric_limits<int64_t>::min(), 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.dias);
    EXPECT_EQ(businessHoursUntil(c.today, c.dias), c.horas);
  }
}

TEST(HorasUteis, SevenDaysAreFortyWhateverToday) {
  for (int d = 1; d <= 14; ++d) EXPECT_EQ(businessHoursUntil({2024, 3, d}, 7), 40) << d;
  // Reads the real clock, yet holds on any date, since seven days leave no remainder to inspect.
  EXPECT_EQ(businessHours(7), 40);
}

// Against a day-by-day count stepping the date backwards on the calendar.
TEST(HorasUteis, MatchesDayByDayCount) {
  for (const CivilDate today : {CivilDate{2024, 3, 1}, CivilDate{2000, 1, 1},
                                CivilDate{1969, 12, 31}, CivilDate{2023, 7, 16}}) {
    CivilDate d = today;
    int weekday = weekdayOf(daysFromCivil(today));
    double horas = 0;
    for (int64_t dias = 1; dias <= 800; ++dias) {
      if (weekday >= 1 && weekday <= 5) horas += 8;
      EXPECT_EQ(businessHoursUntil(today, dias), horas) << dias;
      // The month must step back before its length is read: 2024-03-01 becomes day 0, then month
      // 2, then day 29.
      if (--d.day == 0) {
        if (--d.month == 0) d.month = 12, --d.year;
        d.day = daysInMonth(d.year, d.month);
      }
      // Adding 6 steps back one weekday without going negative: Sunday 0 becomes Saturday 6.
      weekday = (weekday + 6) % 7;
    }
  }
}

TEST(HorasUteis, HugePeriodsAnswerAtOnce) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();  // a multiple of 7
  EXPECT_EQ(businessHoursUntil({2024, 3, 13}, kMax), 8.0 * static_cast<double>(kMax / 7 * 5));
  // Four more days back from a Wednesday: Wed, Tue, Mon, Sun.
  EXPECT_EQ(businessHoursUntil({2024, 3, 13}, kMax - 3),
            8.0 * static_cast<double>((kMax - 3) / 7 * 5 + 3));
}

}  // namespace
}  // namespace deskrelay::chargeability
