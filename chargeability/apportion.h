// Division of an activity's logged minutes into business-hours ("normal")
// and extra minutes, by the share of its start-to-end interval that falls in
// the 09:00-18:00 Monday-to-Friday window. Pure functions; nothing fails.
//
// Date-time texts are read as written: no zone, no daylight saving, every
// day exactly 24 hours. Points are nanoseconds from 1970-01-01 00:00; the
// four-digit years reach beyond what 64 bits of nanoseconds hold, hence the
// 128-bit point.
#ifndef DESKRELAY_CHARGEABILITY_APPORTION_H_
#define DESKRELAY_CHARGEABILITY_APPORTION_H_

#include <optional>
#include <string_view>

namespace deskrelay::chargeability {

__extension__ typedef __int128 Instant;

inline constexpr Instant kNanosPerMinute = 60'000'000'000;
inline constexpr Instant kNanosPerDay = 1440 * kNanosPerMinute;

enum class DateForm {
  kMillis,    // "YYYY-MM-DD H[H]:MM:SS.fff", exactly three fraction digits
  kFlexible,  // the same without a fraction, or with one of any length >= 1
};

// The point a text denotes, or nullopt when the text does not have the form
// exactly (the whole text, ',' allowed for '.') or a field is out of range.
// Fraction digits beyond the ninth are dropped.
std::optional<Instant> parseDateTime(std::string_view text, DateForm form);

// A non-negative span in minutes: whole minutes plus the remainder as a real.
double spanMinutes(Instant span);

// Minutes that [a1, a2] shares with [b1, b2]; never negative.
double overlapMin(Instant a1, Instant a2, Instant b1, Instant b2);

// Window minutes of [start, end), summed day by day in this order: the first
// day from its real start, each later day from its midnight, the last day
// cut by the end, each day's overlap added as a real. Computed in O(1).
double minutosNormaisEntre(Instant start, Instant end);

struct NormalExtra {
  double normal;
  double extra;
};

// To tenths, halves away from zero: std::round(x * 10) / 10 wherever x * 10
// is finite; a value too large for that is whole already and is its own
// rounding.
double round1(double x);

NormalExtra calcNormalExtra(std::string_view inicio, std::string_view fim, double totalMin);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_APPORTION_H_
