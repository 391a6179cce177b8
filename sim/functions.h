// SQL Server's functions as SQLite user functions, with SQL Server's results
// and error messages, and the simulator's clock.
//
// Registered on a connection by registerTsqlFunctions:
//   GETDATE()                       local "now", fixed for the whole statement
//   DATEADD(part, n, d)             part as a string ('DAY', 'dd', 'HOUR', ...)
//   DATEDIFF(part, a, b)            boundaries crossed (DAY: midnights)
//   DATEPART(part, d)               DW with Sunday as 1 (@@DATEFIRST 7)
//   LEN(s)                          characters, trailing blanks ignored
//   CHARINDEX(sub, s [, start])     1-based, 0 when absent, case-insensitive
//   tsql_left(s, n), tsql_right(s, n), SUBSTRING(s, start, len)
//   tsql_isnull(a, b)              ISNULL(a, b) (a keyword in SQLite, renamed)
//   like(pattern, s [, escape])     the LIKE operator: %, _, [set], [^set],
//                                   case-insensitive for ASCII and Latin-1 letters
// Date arguments are text ("YYYY-MM-DD[ HH:MM[:SS[.fff]]]", also with "T"
// or "/", or YYYYMMDD), a number of days since 1900-01-01, or the empty text
// (1900-01-01, as SQL Server converts it). Results are "YYYY-MM-DD HH:MM:SS.mmm".
// Positions and lengths count characters (UTF-8 code points), as SQL Server
// counts them in an nvarchar.
#ifndef DESKRELAY_SIM_FUNCTIONS_H_
#define DESKRELAY_SIM_FUNCTIONS_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deskrelay::sim {

// A point on the datetime calendar, without a time zone.
struct DateTime {
  int64_t days = 0;  // days since 1970-01-01
  int64_t ms = 0;    // milliseconds since that day's midnight, 0 .. 86'399'999

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

int64_t daysFromCivil(int64_t y, int m, int d);
CivilDate civilFromDays(int64_t days);
// 1 = Sunday ... 7 = Saturday.
int weekdaySunday1(int64_t days);

// Reads a date text as SQL Server converts a string to datetime (the forms
// listed above); nullopt when it cannot, or when the year is outside
// 1753..9999.
std::optional<DateTime> parseDateTime(std::string_view text);
// "YYYY-MM-DD HH:MM:SS.mmm"
std::string formatDateTime(const DateTime& dt);
// "YYYY-MM-DD HH:MM:SS"
std::string formatDateTimeNoMillis(const DateTime& dt);

// The simulator's clock: the local time of the machine, or a fixed time.
// GETDATE() reads the value taken by the last beginStatement().
class SimClock {
 public:
  SimClock() = default;
  explicit SimClock(std::optional<DateTime> fixed) : fixed_(fixed) {}
  DateTime now() const;  // the current local time (or the fixed one)
  void beginStatement() { statementNow_.store(encode(now())); }
  DateTime statementNow() const { return decode(statementNow_.load()); }

 private:
  static int64_t encode(const DateTime& d) { return d.days * 86'400'000 + d.ms; }
  static DateTime decode(int64_t v) {
    int64_t days = v >= 0 ? v / 86'400'000 : -((-v + 86'399'999) / 86'400'000);
    return {days, v - days * 86'400'000};
  }
  std::optional<DateTime> fixed_;
  std::atomic<int64_t> statementNow_{0};
};

// Registers every function above on `db`; `clock` must outlive the connection.
// Returns SQLITE_OK or the first error code.
int registerTsqlFunctions(sqlite3* db, SimClock* clock);

// The LIKE matcher on its own (for tests): T-SQL semantics as above.
bool tsqlLike(std::string_view pattern, std::string_view text, std::optional<char32_t> escape);

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_FUNCTIONS_H_
