#include "chargeability/horas_uteis.h"

#include <ctime>

namespace deskrelay::chargeability {

double businessHoursUntil(const CivilDate& today, int64_t dias) {
  if (dias <= 0) return 0.0;
  const int64_t t = daysFromCivil(today);
  // Any seven consecutive days hold five weekdays; only the last dias % 7
  // days (those nearest today) need their weekday looked at.
  const int64_t weeks = dias / 7;
  const int64_t rest = dias % 7;
  int64_t count = weeks * 5;  // at most 5 * (2^63 / 7): fits
  for (int64_t i = 0; i < rest; ++i) {
    if (isWeekday(t - i)) ++count;
  }
  return 8.0 * static_cast<double>(count);
}

CivilDate localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

double businessHours(int64_t dias) { return businessHoursUntil(localToday(), dias); }

}  // namespace deskrelay::chargeability
