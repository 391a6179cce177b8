#include "chargeability/apportion.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "chargeability/civil.h"

namespace deskrelay::chargeability {
namespace {

constexpr Instant kNanosPerHour = 60 * kNanosPerMinute;
constexpr Instant kWindowOpen = 9 * kNanosPerHour;
constexpr Instant kWindowClose = 18 * kNanosPerHour;
constexpr double kWindowMinutes = 540.0;

constexpr bool fits64(Instant v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// 128-bit division is a library call; the years 1678 to 2261 fit in 64 bits.
int64_t dayOf(Instant t) {
  if (fits64(t)) return floorDiv(static_cast<int64_t>(t), static_cast<int64_t>(kNanosPerDay));
  Instant q = t / kNanosPerDay;
  if (t % kNanosPerDay != 0 && t < 0) --q;
  return static_cast<int64_t>(q);
}

Instant midnightOf(int64_t day) { return static_cast<Instant>(day) * kNanosPerDay; }

// The value of the digit at s[i], or -1 (also past the end).
int digitAt(std::string_view s, size_t i) {
  if (i >= s.size()) return -1;
  const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
  return d < 10 ? static_cast<int>(d) : -1;
}

// The n digits from s[i] as a number, or -1.
int64_t digitsAt(std::string_view s, size_t i, int n) {
  int64_t v = 0;
  for (int k = 0; k < n; ++k) {
    const int d = digitAt(s, i + static_cast<size_t>(k));
    if (d < 0) return -1;
    v = v * 10 + d;
  }
  return v;
}

bool charAt(std::string_view s, size_t i, char c) { return i < s.size() && s[i] == c; }

// S, then `step` added `n` times one addition at a time, each rounded as a
// double: the running sum of the day loop, without one turn per day. Inside
// one binade every addition is exact (the step is a multiple of the ulp for
// sums below 2^55, far above any span the four-digit years allow); only the
// addition that crosses into the next binade rounds, and that one is done
// as the loop does it.
double addRepeatedly(double s, double step, int64_t n) {
  while (n > 0) {
    if (s == 0) {
      s = step;
      --n;
      continue;
    }
    int e = 0;
    std::frexp(s, &e);
    const double room = std::ldexp(1.0, e) - s;  // exact: s is in [2^(e-1), 2^e)
    int64_t k = static_cast<int64_t>(room / step);
    while (k > 0 && static_cast<double>(k) * step >= room) --k;
    while (static_cast<double>(k + 1) * step < room) ++k;
    if (k > n) k = n;
    s += static_cast<double>(k) * step;
    n -= k;
    if (n > 0) {
      s += step;
      --n;
    }
  }
  return s;
}

}  // namespace

std::optional<Instant> parseDateTime(std::string_view text, DateForm form) {
  // YYYY-MM-DD H[H]:MM:SS, then the fraction.
  const int64_t year = digitsAt(text, 0, 4);
  const int64_t month = digitsAt(text, 5, 2);
  const int64_t day = digitsAt(text, 8, 2);
  if (year < 0 || month < 0 || day < 0 || !charAt(text, 4, '-') || !charAt(text, 7, '-') ||
      !charAt(text, 10, ' ')) {
    return std::nullopt;
  }
  int64_t hour = digitAt(text, 11);
  size_t i = 12;
  if (hour < 0) return std::nullopt;
  if (const int d = digitAt(text, 12); d >= 0) hour = hour * 10 + d, i = 13;
  const int64_t minute = digitsAt(text, i + 1, 2);
  const int64_t second = digitsAt(text, i + 4, 2);
  if (!charAt(text, i, ':') || minute < 0 || !charAt(text, i + 3, ':') || second < 0) {
    return std::nullopt;
  }
  i += 6;
  int64_t nanos = 0;
  const bool point = charAt(text, i, '.') || charAt(text, i, ',');
  if (form == DateForm::kMillis) {
    const int64_t millis = point ? digitsAt(text, i + 1, 3) : -1;
    if (millis < 0) return std::nullopt;
    nanos = millis * 1'000'000;
    i += 4;
  } else if (point) {
    if (digitAt(text, ++i) < 0) return std::nullopt;
    int64_t scale = 100'000'000;
    for (int d; (d = digitAt(text, i)) >= 0; ++i) {
      nanos += d * scale;
      scale /= 10;
    }
  }
  if (i != text.size()) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, static_cast<int>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int64_t dn = daysFromCivil({year, static_cast<int>(month), static_cast<int>(day)});
  const int64_t nanosOfDay = ((hour * 60 + minute) * 60 + second) * 1'000'000'000 + nanos;
  return midnightOf(dn) + nanosOfDay;
}

double spanMinutes(Instant span) {
  if (fits64(span)) {
    const auto s = static_cast<int64_t>(span);
    constexpr auto kMin = static_cast<int64_t>(kNanosPerMinute);
    return static_cast<double>(s / kMin) + static_cast<double>(s % kMin) / 60e9;
  }
  const auto whole = static_cast<int64_t>(span / kNanosPerMinute);
  const auto rest = static_cast<int64_t>(span % kNanosPerMinute);
  return static_cast<double>(whole) + static_cast<double>(rest) / 60e9;
}

double overlapMin(Instant a1, Instant a2, Instant b1, Instant b2) {
  const Instant start = b1 > a1 ? b1 : a1;
  const Instant end = b2 < a2 ? b2 : a2;
  return end > start ? spanMinutes(end - start) : 0.0;
}

double minutosNormaisEntre(Instant start, Instant end) {
  if (end <= start) return 0.0;
  const int64_t first = dayOf(start);
  const int64_t last = dayOf(end - 1);  // the day of the last instant before `end`
  double total = 0.0;
  if (isWeekday(first)) {
    total += overlapMin(start, end, midnightOf(first) + kWindowOpen,
                        midnightOf(first) + kWindowClose);
  }
  if (last > first) {
    // Days strictly between lie wholly inside [start, end): a full window each.
    total = addRepeatedly(total, kWindowMinutes, weekdaysBetween(first + 1, last - 1));
    if (isWeekday(last)) {
      total += overlapMin(midnightOf(last), end, midnightOf(last) + kWindowOpen,
                          midnightOf(last) + kWindowClose);
    }
  }
  return total;
}

// Past about 1.7e307 the tenfold product overflows; such a value is already
// a whole number, so it is its own rounding.
double round1(double x) {
  const double tenfold = x * 10;
  if (!std::isfinite(tenfold)) return x;
  return std::round(tenfold) / 10;
}

NormalExtra calcNormalExtra(std::string_view inicio, std::string_view fim, double totalMin) {
  if (inicio.empty() || fim.empty()) return {totalMin, 0.0};
  // First both texts in the three-digit form, then both in the flexible
  // one. A text of the first form reads to the same point in the second, so
  // one flexible reading of each settles both steps.
  const auto start = parseDateTime(inicio, DateForm::kFlexible);
  const auto end = parseDateTime(fim, DateForm::kFlexible);
  if (!start || !end || *end <= *start) return {totalMin, 0.0};
  const double diffMin = spanMinutes(*end - *start);
  const double prop = minutosNormaisEntre(*start, *end) / diffMin;
  const double normal = round1(prop * totalMin);
  const double extra = round1(totalMin - normal);
  return {normal, extra};
}

}  // namespace deskrelay::chargeability
