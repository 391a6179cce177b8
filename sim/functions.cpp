/*
 * Gives SQLite the T-SQL functions it lacks or treats differently: date arithmetic,
 * character-based text functions and a case-insensitive LIKE with bracket sets. Arguments arrive
 * as SQLite values, pass through helpers that convert them or set a NULL or error result, and
 * leave as text or integers. Dates are handled as a day number counted from 1970-01-01 plus the
 * milliseconds of that day, with the calendar conversions, parser and formatter at the two ends.
 * registerTsqlFunctions has to run on a connection before SQL there can use any of this, and the
 * clock it receives feeds GETDATE.
 */
#include "sim/functions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace deskrelay::sim {
namespace {

// Multiplier between the two halves of a DateTime. The functions here expect ms to stay from 0 up
// to, but not including, this value.
constexpr int64_t kMsPerDay = 86'400'000;

// The limits of the datetime type, as day numbers. parseDateTime and addMonths repeat the same
// limits as the years 1753 and 9999, so both forms must change together.
const int64_t kMinDays = daysFromCivil(1753, 1, 1);
const int64_t kMaxDays = daysFromCivil(9999, 12, 31);
// Day zero for numbers used as dates. It lies before 1970, so its own day number is negative
// (-25567).
const int64_t kDays1900 = daysFromCivil(1900, 1, 1);

// Needs m from 1 to 12, since it indexes the table without a check. Century years are leap years
// only when divisible by 400: 2000 has a 29 February, 1900 does not.
int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[m - 1];
}

// Division rounded down, where C++ rounds toward zero. Times before 1970 are negative and need
// this: -1 ms belongs to second -1, not to second 0. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---- characters ------------------------------------------------------------

// Byte offsets of the characters of a UTF-8 text, plus the end offset.
// A byte that does not start a valid sequence counts as one character.
std::vector<size_t> charOffsets(std::string_view s) {
  // For "aé", three bytes long, the result is 0, 1, 3. The list has one entry more than there are
  // characters, so its size minus one is the character count and the end of the last character can
  // be looked up like any other.
  std::vector<size_t> off;
  off.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    off.push_back(i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 110 starts two bytes, 1110 three and 11110
    // four. Other bytes, stray continuation bytes included, count as one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text falls back to one byte, which also keeps the loop
    // below from reading past the end.
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
  }
  off.push_back(s.size());
  return off;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Uses the same sequence rules as charOffsets, so both see the same number of characters in a
// text. Keep the two in step, or CHARINDEX positions stop fitting SUBSTRING.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // A byte that begins no valid sequence is kept as a character with the byte's own value, so
    // malformed text still decodes and nothing is dropped.
    if (!ok || len == 1) {
      out.push_back(c);
      i += 1;
      continue;
    }
    // The mask keeps the payload bits of the lead byte; each continuation byte then adds six more.
    // For é, C3 A9, that is 3 shifted by six plus 0x29, giving 0xE9.
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Case folding of the usual case-insensitive collation, for ASCII and the
// Latin-1 letters (À..Þ with à..þ).
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case; adding
  // 32 would turn it into the division sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// ---- argument helpers --------------------------------------------------------

std::string_view textOf(sqlite3_value* v) {
  // The text must be fetched before the byte count, because this call may convert the value and so
  // change its length. The view points into SQLite's own buffer, so it must not be kept beyond the
  // function call. NULL gives an empty view, and callers that treat NULL apart have to test for it
  // first.
  const unsigned char* p = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}

void resultText(sqlite3_context* ctx, std::string_view s) {
  // A null pointer would make the result NULL; the empty text stays a text.
  sqlite3_result_text(ctx, s.data() ? s.data() : "", static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void resultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the string is usually a
  // temporary of the caller.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

constexpr const char* kDateConversion =
    "Conversion failed when converting date and/or time from character string.";

// Reads a date argument. Returns false after setting the result (NULL or an
// error) when there is no date to work with.
bool dateArg(sqlite3_context* ctx, sqlite3_value* v, DateTime& out) {
  // The stored type decides, without numeric conversion: the integer 5 is a day count, while the
  // text '5' goes to the parser and is refused.
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return false;
    case SQLITE_INTEGER: {
      int64_t n = sqlite3_value_int64(v);
      // The limits are shifted to the 1900 base, so n is compared before it is added and the sum
      // cannot overflow.
      if (n > kMaxDays - kDays1900 || n < kMinDays - kDays1900) {
        sqlite3_result_error(ctx, "Arithmetic overflow error converting expression to data type datetime.", -1);
        return false;
      }
      out = {kDays1900 + n, 0};
      return true;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      // Rounding down keeps the time of day positive for negative numbers: -0.25 becomes day -1
      // plus 0.75 of a day, which is 1899-12-31 18:00.
      double whole = std::floor(d);
      // The test is written as a negated "in range", so a value that compares false with
      // everything, such as NaN, is refused too and never reaches the integer cast.
      if (!(whole <= static_cast<double>(kMaxDays - kDays1900) &&
            whole >= static_cast<double>(kMinDays - kDays1900))) {
        sqlite3_result_error(ctx, "Arithmetic overflow error converting expression to data type datetime.", -1);
        return false;
      }
      int64_t ms = static_cast<int64_t>(std::llround((d - whole) * kMsPerDay));
      out = {kDays1900 + static_cast<int64_t>(whole), 0};
      // Rounding can bring the fraction up to a full 86,400,000 ms. The division then carries it
      // into the next day and leaves ms at 0.
      out.days += ms / kMsPerDay;
      out.ms = ms % kMsPerDay;
      return true;
    }
    default: {
      auto parsed = parseDateTime(textOf(v));
      if (!parsed) {
        sqlite3_result_error(ctx, kDateConversion, -1);
        return false;
      }
      out = *parsed;
      return true;
    }
  }
}

enum class Part { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond };

// Matches without regard to case and also accepts the name in single quotes. Some short forms
// mislead: "m" is month while minute is "mi" or "n", "y" is day of year, and "w" is weekday, not
// week.
std::optional<Part> partOf(std::string_view raw) {
  std::string p;
  for (char c : raw) p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (p.size() >= 2 && p.front() == '\'' && p.back() == '\'') p = p.substr(1, p.size() - 2);
  struct Name {
    const char* name;
    Part part;
  };
  static constexpr Name kNames[] = {
      {"year", Part::Year},        {"yy", Part::Year},        {"yyyy", Part::Year},
      {"quarter", Part::Quarter},  {"qq", Part::Quarter},     {"q", Part::Quarter},
      {"month", Part::Month},      {"mm", Part::Month},       {"m", Part::Month},
      {"dayofyear", Part::DayOfYear}, {"dy", Part::DayOfYear}, {"y", Part::DayOfYear},
      {"day", Part::Day},          {"dd", Part::Day},         {"d", Part::Day},
      {"week", Part::Week},        {"wk", Part::Week},        {"ww", Part::Week},
      {"weekday", Part::Weekday},  {"dw", Part::Weekday},     {"w", Part::Weekday},
      {"hour", Part::Hour},        {"hh", Part::Hour},
      {"minute", Part::Minute},    {"mi", Part::Minute},      {"n", Part::Minute},
      {"second", Part::Second},    {"ss", Part::Second},      {"s", Part::Second},
      {"millisecond", Part::Millisecond}, {"ms", Part::Millisecond},
  };
  for (const auto& n : kNames)
    if (p == n.name) return n.part;
  return std::nullopt;
}

// The date functions call this before looking at their other arguments, so an unknown part is an
// error even when the date is NULL. A NULL part reads as empty text and is refused as well.
bool partArg(sqlite3_context* ctx, sqlite3_value* v, const char* fn, Part& out) {
  std::string_view raw = textOf(v);
  auto p = partOf(raw);
  if (!p) {
    std::string msg = "'" + std::string(raw) + "' is not a recognized " + fn + " option.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return false;
  }
  out = *p;
  return true;
}

// An int argument as SQL Server converts it (a float is cut toward zero).
bool intArg(sqlite3_context* ctx, sqlite3_value* v, int64_t& out, bool& isNull) {
  isNull = false;
  // Numeric text counts as a number here: '12' arrives as an integer and '1.5' as a float, while
  // 'abc' stays text and ends in the conversion error.
  int type = sqlite3_value_numeric_type(v);
  if (type == SQLITE_NULL) {
    isNull = true;
    sqlite3_result_null(ctx);
    return false;
  }
  if (type == SQLITE_INTEGER) {
    out = sqlite3_value_int64(v);
  } else if (type == SQLITE_FLOAT) {
    double d = std::trunc(sqlite3_value_double(v));
    // Bounds the value before the cast, since converting a double that does not fit int64_t is
    // undefined behaviour. The exact int range is checked further down.
    if (!(d >= -9.2e18 && d <= 9.2e18)) {
      sqlite3_result_error(ctx, "Arithmetic overflow error converting expression to data type int.", -1);
      return false;
    }
    out = static_cast<int64_t>(d);
  } else {
    std::string msg = "Conversion failed when converting the varchar value '" +
                      std::string(textOf(v)) + "' to data type int.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return false;
  }
  // Holding results to 32 bits is also what lets callers multiply them, for instance by 3,600,000
  // for hours, without overflowing int64_t.
  if (out > std::numeric_limits<int32_t>::max() || out < std::numeric_limits<int32_t>::min()) {
    sqlite3_result_error(ctx, "Arithmetic overflow error converting expression to data type int.", -1);
    return false;
  }
  return true;
}

// ---- the functions -----------------------------------------------------------

void fnGetdate(sqlite3_context* ctx, int, sqlite3_value**) {
  // The clock is the user data given at registration. The time comes from statementNow, not now,
  // so repeated calls within a statement agree.
  auto* clock = static_cast<SimClock*>(sqlite3_user_data(ctx));
  resultText(ctx, formatDateTime(clock->statementNow()));
}

DateTime addMonths(const DateTime& d, int64_t months) {
  CivilDate c = civilFromDays(d.days);
  // Counts months from year 0 with January as 0, so crossing a year needs no special case: 2024-01
  // plus -1 gives 24287, which splits into 2023 and month index 11, December.
  int64_t total = c.year * 12 + (c.month - 1) + months;
  int64_t y = floorDiv(total, 12);
  int m = static_cast<int>(total - y * 12) + 1;
  // The marker lies one day past the last valid date, so the range check at the end of fnDateadd
  // turns it into the overflow error. Another caller would have to make the same check.
  if (y < 1753 || y > 9999) return {kMaxDays + 1, 0};  // out of range marker
  // A day the target month does not have moves back to its last day: 2024-01-31 plus one month is
  // 2024-02-29.
  int day = std::min(c.day, daysInMonth(y, m));
  return {daysFromCivil(y, m, day), d.ms};
}

void fnDateadd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Part part;
  if (!partArg(ctx, argv[0], "dateadd", part)) return;
  int64_t n;
  bool isNull;
  if (!intArg(ctx, argv[1], n, isNull)) return;
  DateTime d;
  if (!dateArg(ctx, argv[2], d)) return;
  // Starts from the input date, so the cases that change only the day number keep the time of day.
  DateTime r = d;
  // Works on one millisecond total and splits it again with floorDiv, which keeps ms non-negative:
  // 1970-01-01 00:00 minus 1 ms is day -1 with ms 86,399,999.
  auto addMs = [&](int64_t delta) {
    int64_t total = d.days * kMsPerDay + d.ms + delta;
    r.days = floorDiv(total, kMsPerDay);
    r.ms = total - r.days * kMsPerDay;
  };
  switch (part) {
    case Part::Year: r = addMonths(d, n * 12); break;
    case Part::Quarter: r = addMonths(d, n * 3); break;
    case Part::Month: r = addMonths(d, n); break;
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday: r.days = d.days + n; break;
    case Part::Week: r.days = d.days + 7 * n; break;
    case Part::Hour: addMs(n * 3'600'000); break;
    case Part::Minute: addMs(n * 60'000); break;
    case Part::Second: addMs(n * 1000); break;
    case Part::Millisecond: addMs(n); break;
  }
  if (r.days < kMinDays || r.days > kMaxDays) {
    sqlite3_result_error(ctx, "Adding a value to a 'datetime' column caused an overflow.", -1);
    return;
  }
  resultText(ctx, formatDateTime(r));
}

// Counts the boundaries crossed between the two dates, not the time elapsed: from 10:59 to 11:00
// is one hour, and from 2023-12-31 to 2024-01-01 is one year. The result is negative when the
// second date is earlier.
void fnDatediff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Part part;
  if (!partArg(ctx, argv[0], "datediff", part)) return;
  DateTime a, b;
  if (!dateArg(ctx, argv[1], a)) return;
  if (!dateArg(ctx, argv[2], b)) return;
  int64_t ta = a.days * kMsPerDay + a.ms, tb = b.days * kMsPerDay + b.ms;
  CivilDate ca = civilFromDays(a.days), cb = civilFromDays(b.days);
  int64_t r = 0;
  switch (part) {
    case Part::Year: r = cb.year - ca.year; break;
    // Numbers the quarters continuously across years, so December to January is a difference of 1.
    case Part::Quarter: r = (cb.year * 4 + (cb.month - 1) / 3) - (ca.year * 4 + (ca.month - 1) / 3); break;
    case Part::Month: r = (cb.year * 12 + cb.month) - (ca.year * 12 + ca.month); break;
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday: r = b.days - a.days; break;
    // Day 0 was a Thursday, so adding 4 puts the week boundary on Sunday: Saturday 1970-01-03 (day
    // 2) falls in week 0 and the next day in week 1.
    case Part::Week: r = floorDiv(b.days + 4, 7) - floorDiv(a.days + 4, 7); break;
    case Part::Hour: r = floorDiv(tb, 3'600'000) - floorDiv(ta, 3'600'000); break;
    case Part::Minute: r = floorDiv(tb, 60'000) - floorDiv(ta, 60'000); break;
    case Part::Second: r = floorDiv(tb, 1000) - floorDiv(ta, 1000); break;
    case Part::Millisecond: r = tb - ta; break;
  }
  // Milliseconds reach this limit after a little under 25 days.
  if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) {
    sqlite3_result_error(ctx,
                         "The datediff function resulted in an overflow. The number of dateparts "
                         "separating two date/time instances is too large. Try to use datediff "
                         "with a less precise datepart.",
                         -1);
    return;
  }
  sqlite3_result_int64(ctx, r);
}

void fnDatepart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Part part;
  if (!partArg(ctx, argv[0], "datepart", part)) return;
  DateTime d;
  if (!dateArg(ctx, argv[1], d)) return;
  CivilDate c = civilFromDays(d.days);
  int64_t doy = d.days - daysFromCivil(c.year, 1, 1) + 1;
  int64_t r = 0;
  switch (part) {
    case Part::Year: r = c.year; break;
    case Part::Quarter: r = (c.month - 1) / 3 + 1; break;
    case Part::Month: r = c.month; break;
    case Part::DayOfYear: r = doy; break;
    case Part::Day: r = c.day; break;
    case Part::Week: {
      // Week 1 starts on 1 January whatever its weekday, and a new week starts each Sunday. In
      // 2024 that day is a Monday, so jan1 is 2: Saturday the 6th gives 6 / 7 + 1 = 1 and Sunday
      // the 7th gives 7 / 7 + 1 = 2.
      int jan1 = weekdaySunday1(daysFromCivil(c.year, 1, 1));
      r = (doy + jan1 - 2) / 7 + 1;
      break;
    }
    case Part::Weekday: r = weekdaySunday1(d.days); break;
    case Part::Hour: r = d.ms / 3'600'000; break;
    case Part::Minute: r = (d.ms / 60'000) % 60; break;
    case Part::Second: r = (d.ms / 1000) % 60; break;
    case Part::Millisecond: r = d.ms % 1000; break;
  }
  sqlite3_result_int64(ctx, r);
}

// Counts characters, not bytes, and leaves out trailing spaces: 'ab  ' has length 2. For ASCII
// text the two counts are equal, so the offset table is skipped.
void fnLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view s = textOf(argv[0]);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (isAscii(s)) return sqlite3_result_int64(ctx, static_cast<int64_t>(s.size()));
  sqlite3_result_int64(ctx, static_cast<int64_t>(charOffsets(s).size() - 1));
}

void fnCharindex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  int64_t start = 1;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    bool isNull;
    if (!intArg(ctx, argv[2], start, isNull)) return;
    // A start of zero or less means the beginning of the text, which also keeps the unsigned
    // conversion below from wrapping.
    if (start < 1) start = 1;
  }
  std::u32string needle = decode(textOf(argv[0]));
  std::u32string hay = decode(textOf(argv[1]));
  if (needle.empty()) return sqlite3_result_int64(ctx, 0);
  // Both sides are folded the same way, one character to one character, so positions in the folded
  // text are positions in the original.
  for (auto& c : needle) c = fold(c);
  for (auto& c : hay) c = fold(c);
  size_t from = static_cast<size_t>(start - 1);
  if (from > hay.size()) return sqlite3_result_int64(ctx, 0);
  size_t pos = hay.find(needle, from);
  // The position counts from the start of the whole text, not from the start argument: searching
  // 'B' in 'abcb' from 3 gives 4. Zero means not found.
  sqlite3_result_int64(ctx, pos == std::u32string::npos ? 0 : static_cast<int64_t>(pos) + 1);
}

// The characters [from, to) of s, both counted from 0 and already clamped.
std::string_view charSlice(std::string_view s, int64_t from, int64_t to) {
  // The empty view has a null data pointer; resultText turns it into empty text so that it does
  // not come out as NULL.
  if (to <= from) return {};
  if (isAscii(s)) return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  auto off = charOffsets(s);
  // The bounds may equal the character count, because charOffsets adds the end offset as its last
  // entry.
  return s.substr(off[static_cast<size_t>(from)], off[static_cast<size_t>(to)] - off[static_cast<size_t>(from)]);
}

int64_t charCount(std::string_view s) {
  return isAscii(s) ? static_cast<int64_t>(s.size()) : static_cast<int64_t>(charOffsets(s).size() - 1);
}

void leftOrRight(sqlite3_context* ctx, sqlite3_value** argv, bool left) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  int64_t n;
  bool isNull;
  if (!intArg(ctx, argv[1], n, isNull)) return;
  if (n < 0) {
    sqlite3_result_error(ctx, left ? "Invalid length parameter passed to the left function."
                                   : "Invalid length parameter passed to the right function.",
                         -1);
    return;
  }
  std::string_view s = textOf(argv[0]);
  int64_t len = charCount(s);
  // Asking for more characters than there are returns the whole text. The limit also keeps both
  // slices below within the bounds charSlice requires.
  n = std::min(n, len);
  resultText(ctx, left ? charSlice(s, 0, n) : charSlice(s, len - n, len));
}

void fnLeft(sqlite3_context* ctx, int, sqlite3_value** argv) { leftOrRight(ctx, argv, true); }
void fnRight(sqlite3_context* ctx, int, sqlite3_value** argv) { leftOrRight(ctx, argv, false); }

// A start below 1 is not simply moved to 1: the places before the text use up part of the length.
// SUBSTRING('hello', 0, 3) has from 0 and to 2 and gives 'he', while a start of 2 gives 'ell'.
void fnSubstring(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  int64_t start, len;
  bool isNull;
  if (!intArg(ctx, argv[1], start, isNull)) return;
  if (!intArg(ctx, argv[2], len, isNull)) return;
  if (len < 0) {
    sqlite3_result_error(ctx, "Invalid length parameter passed to the substring function.", -1);
    return;
  }
  std::string_view s = textOf(argv[0]);
  int64_t count = charCount(s);
  int64_t from = std::max<int64_t>(start, 1) - 1;
  int64_t to = std::min<int64_t>(start + len - 1, count);  // last char, 1-based
  if (from >= count || to <= from) return resultText(ctx, std::string_view());
  resultText(ctx, charSlice(s, from, to));
}

void fnIsnull(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Passes the chosen value through with its own type, so a number stays a number and is not
  // turned into text.
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// SQLite evaluates "X LIKE Y ESCAPE Z" as like(Y, X, Z), so the pattern is the first argument and
// the text the second.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  std::optional<char32_t> esc;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::u32string e = decode(textOf(argv[2]));
    // The length is measured on decoded characters, so an accented escape character of two bytes
    // is accepted, while an empty or longer text is an error.
    if (e.size() != 1) {
      std::string msg = "The invalid escape character \"" + std::string(textOf(argv[2])) +
                        "\" was specified in a LIKE predicate.";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
    esc = e[0];
  }
  sqlite3_result_int(ctx, tsqlLike(textOf(argv[0]), textOf(argv[1]), esc) ? 1 : 0);
}

}  // namespace

// Counts years from 1 March, so the leap day comes last and month lengths follow one formula. The
// calendar repeats every 400 years, or 146097 days, and 719468 moves day zero to 1970-01-01. For
// that date: year 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
// Month and day are not checked, so callers must pass valid ones.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306; then mp is 10,
// which is January, and the year goes from 1969 to 1970 because January and February belong to the
// March-based year before.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2), m, d};
}

// Sunday is 1 and Saturday 7. The second "+ 7) % 7" is for days before 1970, where % gives a
// negative remainder: day -5 yields -1, then 6, then 7, a Saturday.
int weekdaySunday1(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1; }

std::optional<DateTime> parseDateTime(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Blank text is a valid date, the start of 1900-01-01, and not an error.
  if (s.empty()) return DateTime{kDays1900, 0};
  size_t i = 0;
  // Reads from minN to maxN digits at the shared position i. It moves i even when it fails, which
  // is harmless because every caller gives up at that point.
  auto digits = [&](size_t minN, size_t maxN, int64_t& out) {
    size_t start = i;
    out = 0;
    while (i < s.size() && i - start < maxN && std::isdigit(static_cast<unsigned char>(s[i]))) {
      out = out * 10 + (s[i] - '0');
      ++i;
    }
    return i - start >= minN;
  };
  int64_t y, mo, d;
  // YYYYMMDD
  size_t run = 0;
  while (run < s.size() && std::isdigit(static_cast<unsigned char>(s[run]))) ++run;
  // Exactly eight leading digits mean the compact form, with or without a time after it. Any other
  // run must be a four-digit year followed by a separator.
  if (run == 8) {
    if (!digits(4, 4, y) || !digits(2, 2, mo) || !digits(2, 2, d)) return std::nullopt;
  } else {
    if (!digits(4, 4, y)) return std::nullopt;
    if (i >= s.size() || (s[i] != '-' && s[i] != '/' && s[i] != '.')) return std::nullopt;
    char sep = s[i++];
    if (!digits(1, 2, mo)) return std::nullopt;
    // Both separators must be the same: 2024/1/5 is read, 2024-1/5 is not.
    if (i >= s.size() || s[i] != sep) return std::nullopt;
    ++i;
    if (!digits(1, 2, d)) return std::nullopt;
  }
  // The month has to be tested before daysInMonth is called, because that function uses it as a
  // table index.
  if (y < 1753 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, static_cast<int>(mo)))
    return std::nullopt;
  int64_t h = 0, mi = 0, sec = 0, ms = 0;
  if (i < s.size()) {
    if (s[i] == 'T') {
      ++i;
    } else if (s[i] == ' ') {
      while (i < s.size() && s[i] == ' ') ++i;
    } else {
      return std::nullopt;
    }
    if (!digits(1, 2, h)) return std::nullopt;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    if (!digits(2, 2, mi)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!digits(2, 2, sec)) return std::nullopt;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        size_t start = i;
        int64_t scale = 100;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
          // The first three digits count as hundreds, tens and ones, so ".5" is 500 ms. Further
          // digits are read but cut off, not rounded: ".1239" is 123 ms.
          if (scale > 0) ms += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
    // Leftover characters, such as a time zone suffix, make the whole text invalid.
    if (i != s.size()) return std::nullopt;
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  return DateTime{daysFromCivil(y, static_cast<int>(mo), static_cast<int>(d)),
                  ((h * 60 + mi) * 60 + sec) * 1000 + ms};
}

// Fields have a fixed width, so for four-digit years the texts sort in the order of the dates.
// dt.ms must lie within one day, or the hour goes past 23.
std::string formatDateTime(const DateTime& dt) {
  CivilDate c = civilFromDays(dt.days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(c.year), c.month, c.day,
                static_cast<long long>(dt.ms / 3'600'000), static_cast<long long>((dt.ms / 60'000) % 60),
                static_cast<long long>((dt.ms / 1000) % 60), static_cast<long long>(dt.ms % 1000));
  return buf;
}

std::string formatDateTimeNoMillis(const DateTime& dt) {
  std::string s = formatDateTime(dt);
  // Nineteen characters are "YYYY-MM-DD HH:MM:SS"; the cut relies on the four-digit year.
  return s.substr(0, 19);
}

// Gives local wall-clock time, not UTC, unless a fixed time is set. Seconds and milliseconds come
// from one reading of the system clock, so they cannot belong to different seconds.
DateTime SimClock::now() const {
  if (fixed_) return *fixed_;
  auto tp = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(floorDiv(ms, 1000));
  std::tm local{};
  localtime_r(&secs, &local);
  DateTime d;
  d.days = daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  d.ms = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + (ms - floorDiv(ms, 1000) * 1000);
  return d;
}

// Compiles the pattern into elements, then walks the text over them. Both sides are folded, so
// letters match without regard to case, and the pattern must cover the whole text.
bool tsqlLike(std::string_view patternText, std::string_view text, std::optional<char32_t> escape) {
  struct Elem {
    enum Kind { Any, One, Lit, Set } kind;
    char32_t c = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges = {};
  };
  std::u32string p = decode(patternText);
  std::vector<Elem> elems;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    // The character after the escape is taken literally, so with "!" as escape, "!%" matches a
    // percent sign. An escape at the very end has nothing to protect and is handled like an
    // ordinary pattern character.
    if (escape && c == *escape && i + 1 < p.size()) {
      elems.push_back({Elem::Lit, fold(p[++i])});
    } else if (c == '%') {
      // A run of "%" means the same as one, so it is stored as a single element.
      if (elems.empty() || elems.back().kind != Elem::Any) elems.push_back({Elem::Any});
    } else if (c == '_') {
      elems.push_back({Elem::One});
    } else if (c == '[') {
      size_t close = p.find(U']', i + 1);
      size_t first = i + 1;
      bool neg = first < p.size() && p[first] == '^';
      if (neg) ++first;
      // Without a closing bracket, or with nothing between the brackets as in "[]" and "[^]", the
      // "[" stands for itself and the characters after it are read as ordinary pattern.
      if (close == std::u32string::npos || close <= first) {
        elems.push_back({Elem::Lit, fold(c)});
        continue;
      }
      Elem e{Elem::Set};
      e.negated = neg;
      for (size_t k = first; k < close; ++k) {
        char32_t lo = fold(p[k]);
        // A "-" makes a range only with a character on both sides inside the brackets: "[a-c]"
        // covers a to c, while "[a-]" matches "a" or "-".
        if (k + 2 < close && p[k + 1] == '-') {
          char32_t hi = fold(p[k + 2]);
          e.ranges.push_back({lo, hi});
          k += 2;
        } else {
          e.ranges.push_back({lo, lo});
        }
      }
      elems.push_back(std::move(e));
      i = close;
    } else {
      elems.push_back({Elem::Lit, fold(c)});
    }
  }
  std::u32string t = decode(text);
  for (auto& c : t) c = fold(c);
  auto matches = [&](const Elem& e, char32_t c) {
    switch (e.kind) {
      case Elem::One: return true;
      case Elem::Lit: return e.c == c;
      case Elem::Set: {
        bool in = std::any_of(e.ranges.begin(), e.ranges.end(),
                              [&](auto r) { return c >= r.first && c <= r.second; });
        return in != e.negated;
      }
      case Elem::Any: return false;
    }
    return false;
  };
  // Remembers the last "%" and the text position where its match ends. On a mismatch that "%"
  // takes one character more and matching resumes after it. With 'a%bc' on 'abbc', "c" fails
  // against the second "b", the "%" then covers the first "b", and "bc" fits. Going back to an
  // earlier "%" is never needed, so no recursion is used.
  size_t pi = 0, ti = 0, starP = std::string::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < elems.size() && elems[pi].kind == Elem::Any) {
      starP = pi++;
      starT = ti;
      continue;
    }
    if (pi < elems.size() && matches(elems[pi], t[ti])) {
      ++pi;
      ++ti;
      continue;
    }
    if (starP != std::string::npos) {
      pi = starP + 1;
      ti = ++starT;
      continue;
    }
    return false;
  }
  while (pi < elems.size() && elems[pi].kind == Elem::Any) ++pi;
  return pi == elems.size();
}

// Stops at the first failure and returns its SQLite code, leaving the functions registered before
// it in place. The clock pointer is stored with the functions, so the clock must outlive their use
// on this connection.
int registerTsqlFunctions(sqlite3* db, SimClock* clock) {
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  // SQLite picks a function by name and argument count, so the optional third argument of
  // CHARINDEX and LIKE needs an entry of its own. Registering "like" replaces the built-in LIKE
  // operator for the whole connection.
  const Fn fns[] = {
      {"GETDATE", 0, fnGetdate, true},     {"DATEADD", 3, fnDateadd, true},
      {"DATEDIFF", 3, fnDatediff, true},    {"DATEPART", 2, fnDatepart, true},
      {"LEN", 1, fnLen, true},              {"CHARINDEX", 2, fnCharindex, true},
      {"CHARINDEX", 3, fnCharindex, true},  {"tsql_left", 2, fnLeft, true},
      {"tsql_right", 2, fnRight, true},     {"SUBSTRING", 3, fnSubstring, true},
      {"tsql_isnull", 2, fnIsnull, true},        {"like", 2, fnLike, true},
      {"like", 3, fnLike, true},
  };
  // GETDATE counts as deterministic: its value is fixed for the statement
  // (SimClock::beginStatement), so SQLite may compute it, and DATEADD over
  // it, once per statement instead of once per row.
  for (const Fn& f : fns) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function(db, f.name, f.argc, flags, clock, f.fn, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace deskrelay::sim
