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

// A point as its day number and its nanoseconds since that midnight.
struct Moment {
  int64_t day;
  int64_t nanosOfDay;
};

// Nanoseconds of each fraction digit by position; digits past the ninth
// count nothing.
constexpr int64_t kFractionScale[9] = {100'000'000, 10'000'000, 1'000'000, 100'000, 10'000,
                                       1'000,       100,        10,        1};

// YYYY-MM-DD H[H]:MM:SS, then the fraction; multiplications and tables
// only, each fixed position read once after one length check.
std::optional<Moment> readMoment(std::string_view text, DateForm form) {
  const size_t n = text.size();
  if (n < 18) return std::nullopt;  // "YYYY-MM-DD H:MM:SS" is the shortest form
  const char* p = text.data();
  auto dig = [p](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(p[k])) - '0'; };
  const unsigned y0 = dig(0), y1 = dig(1), y2 = dig(2), y3 = dig(3), mo0 = dig(5), mo1 = dig(6),
                 d0 = dig(8), d1 = dig(9), h0 = dig(11);
  const bool bad = (y0 > 9) | (y1 > 9) | (y2 > 9) | (y3 > 9) | (mo0 > 9) | (mo1 > 9) | (d0 > 9) |
                   (d1 > 9) | (h0 > 9) | (p[4] != '-') | (p[7] != '-') | (p[10] != ' ');
  if (bad) return std::nullopt;
  unsigned hour = h0;
  size_t i = 12;
  if (const unsigned h1 = dig(12); h1 <= 9) hour = hour * 10 + h1, i = 13;
  if (n < i + 6) return std::nullopt;
  const unsigned mi0 = dig(i + 1), mi1 = dig(i + 2), s0 = dig(i + 4), s1 = dig(i + 5);
  if ((p[i] != ':') | (p[i + 3] != ':') | (mi0 > 9) | (mi1 > 9) | (s0 > 9) | (s1 > 9)) {
    return std::nullopt;
  }
  const unsigned minute = mi0 * 10 + mi1, second = s0 * 10 + s1;
  i += 6;
  int64_t nanos = 0;
  const bool point = i < n && (p[i] == '.' || p[i] == ',');
  if (form == DateForm::kMillis) {
    if (!point || n != i + 4) return std::nullopt;
    const unsigned f0 = dig(i + 1), f1 = dig(i + 2), f2 = dig(i + 3);
    if ((f0 > 9) | (f1 > 9) | (f2 > 9)) return std::nullopt;
    nanos = static_cast<int64_t>(f0 * 100 + f1 * 10 + f2) * 1'000'000;
    i += 4;
  } else if (point) {
    const size_t first = ++i;
    for (unsigned d; i < n && (d = dig(i)) <= 9; ++i) {
      if (i - first < 9) nanos += d * kFractionScale[i - first];
    }
    if (i == first) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  const int hi = static_cast<int>(y0 * 10 + y1), lo = static_cast<int>(y2 * 10 + y3);
  const int month = static_cast<int>(mo0 * 10 + mo1), day = static_cast<int>(d0 * 10 + d1);
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth4(hi, lo, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int64_t secs = static_cast<int64_t>((hour * 60 + minute) * 60 + second);
  return Moment{daysFromCivil4(hi, lo, month, day), secs * 1'000'000'000 + nanos};
}

double windowMinutes(Instant start, Instant end) {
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

// round1, inline in the record's arithmetic, where the call was a tenth of
// the report's time. Past about 1.7e307 the tenfold product overflows; such
// a value is already a whole number, so it is its own rounding.
inline double roundTenth(double x) {
  const double tenfold = x * 10;
  if (!std::isfinite(tenfold)) return x;
  return std::round(tenfold) / 10;
}

}  // namespace

std::optional<Instant> parseDateTime(std::string_view text, DateForm form) {
  const auto m = readMoment(text, form);
  if (!m) return std::nullopt;
  return midnightOf(m->day) + m->nanosOfDay;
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
  return windowMinutes(start, end);
}

double round1(double x) { return roundTenth(x); }

NormalExtra calcNormalExtra(std::string_view inicio, std::string_view fim, double totalMin) {
  if (inicio.empty() || fim.empty()) return {totalMin, 0.0};
  // First both texts in the three-digit form, then both in the flexible
  // one. A text of the first form reads to the same point in the second, so
  // one flexible reading of each settles both steps.
  const auto start = readMoment(inicio, DateForm::kFlexible);
  const auto end = readMoment(fim, DateForm::kFlexible);
  if (!start || !end) return {totalMin, 0.0};
  if (end->day < start->day || (end->day == start->day && end->nanosOfDay <= start->nanosOfDay)) {
    return {totalMin, 0.0};
  }
  const Instant s = midnightOf(start->day) + start->nanosOfDay;
  const Instant e = midnightOf(end->day) + end->nanosOfDay;
  const double diffMin = spanMinutes(e - s);
  const double window = windowMinutes(s, e);
  // x / x is exactly 1 and 0 / x exactly 0: the common records need no division.
  const double prop = window == diffMin ? 1.0 : window == 0 ? 0.0 : window / diffMin;
  const double normal = roundTenth(prop * totalMin);
  const double extra = roundTenth(totalMin - normal);
  return {normal, extra};
}

}  // namespace deskrelay::chargeability
