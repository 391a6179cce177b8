// Business hours of a period: 8 for each Monday-to-Friday calendar day among
// the `dias` days that end with today (today included). Whole weeks are
// counted arithmetically, so any 64-bit `dias` answers at once.
#ifndef DESKRELAY_CHARGEABILITY_HORAS_UTEIS_H_
#define DESKRELAY_CHARGEABILITY_HORAS_UTEIS_H_

#include <cstdint>

#include "chargeability/civil.h"

namespace deskrelay::chargeability {

// With "today" given; 0 when dias <= 0.
double businessHoursUntil(const CivilDate& today, int64_t dias);

// Today's date in the local time zone.
CivilDate localToday();

// businessHoursUntil(localToday(), dias).
double businessHours(int64_t dias);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_HORAS_UTEIS_H_
