// Each T-SQL construct of the translation layer, run on a small fixed
// in-memory database with a fixed clock (Wednesday 2024-03-13 10:30).
#include "sim/functions.h"

#include <gtest/gtest.h>

#include "sim/database.h"

namespace deskrelay::sim {
namespace {

// Holds one database and the fixed clock it reads. A test that uses it makes its own, so a DELETE
// in one case cannot change the rows another one counts.
class Fixture {
 public:
  // The parsed time goes straight into SimClock's optional. A text that did not parse would arrive
  // as nullopt and select the machine's clock, and the results expected from GETDATE() would no
  // longer hold.
  Fixture() : clock_(parseDateTime("2024-03-13 10:30:00")) {
    auto db = Database::open("", &clock_);
    // EXPECT_ and not ASSERT_, because the ASSERT_ macros return from the function they stand in
    // and do not compile in a constructor.
    EXPECT_TRUE(db.has_value());
    db_ = std::move(*db);
    // The rows cover a text, an empty text and NULL, so the cases can tell '' from NULL. For s !=
    // '' the count is 1: row 2 compares equal, and for the NULL in row 3 the comparison is neither
    // true nor false. One date has milliseconds and one has none, so both forms are read from a
    // column too.
    auto r = db_->exec(
        "CREATE TABLE t (n INTEGER, s TEXT, d TEXT);"
        "INSERT INTO t VALUES (1, 'VPN Matriz', '2024-03-10 08:00:00.000');"
        "INSERT INTO t VALUES (2, '', '2024-03-12 17:30:00');"
        "INSERT INTO t VALUES (3, NULL, NULL);");
    EXPECT_TRUE(r.has_value());
  }
  // Rows joined by ";", columns by "|", NULL as "NULL"; or "ERROR: message".
  std::string run(const std::string& sql) {
    CollectingSink sink;
    // A failed batch gives just its message; rows that earlier statements left in the sink are
    // dropped.
    auto r = db_->runBatch(sql, sink);
    if (!r) return "ERROR: " + r.error();
    // One row with an empty text and no rows at all both come out as "", so a case that expects ""
    // cannot tell them apart.
    std::string out;
    for (size_t i = 0; i < sink.rows.size(); ++i) {
      if (i) out += ";";
      for (size_t c = 0; c < sink.rows[i].size(); ++c) {
        if (c) out += "|";
        out += sink.rows[i][c] ? *sink.rows[i][c] : "NULL";
      }
    }
    return out;
  }
  // For tests that need what run() leaves out, such as the column names.
  Database& db() { return *db_; }

 private:
  // Declared before db_ and so destroyed after it: the connection's functions use this clock,
  // which must outlive them.
  SimClock clock_;
  std::unique_ptr<Database> db_;
};

struct Case {
  const char* tsql;
  const char* result;
};

class Construct : public ::testing::TestWithParam<Case> {};

// The SQL text is added to the failure message, since the generated test names carry just an
// index.
TEST_P(Construct, GivesSqlServersResult) {
  Fixture f;
  EXPECT_EQ(f.run(GetParam().tsql), GetParam().result) << GetParam().tsql;
}

// Some results need a second look. SUBSTRING('abc', 0, 2) covers positions 0 and 1, and just
// position 1 exists, hence "a". In '6Backup' there is no blank, so CHARINDEX gives 0 and the
// substring starts at 1, the whole text. The minutes of '01:30:36' are 1 * 60 + 30 + 36 / 60 =
// 90.6. DATEADD with -2147483647 fits an int but leaves the calendar, while -99999999999 does not
// fit an int, so the two fail with different messages.
INSTANTIATE_TEST_SUITE_P(
    Table, Construct,
    ::testing::Values(
        // SELECT TOP n, three-part names.
        Case{"SELECT TOP 2 n FROM QUALITOR.dbo.t ORDER BY n DESC", "3;2"},
        Case{"SELECT COUNT(*) FROM (SELECT TOP 2 n FROM t ORDER BY n) x", "2"},
        // GETDATE, DATEADD.
        Case{"SELECT GETDATE()", "2024-03-13 10:30:00.000"},
        Case{"SELECT DATEADD(DAY, -7, GETDATE())", "2024-03-06 10:30:00.000"},
        Case{"SELECT DATEADD(DAY, 1, '2024-02-28 23:59:59')", "2024-02-29 23:59:59.000"},
        Case{"SELECT DATEADD(dd, -30, '2024-03-13')", "2024-02-12 00:00:00.000"},
        Case{"SELECT DATEADD(HOUR, 15, '2024-03-13 10:30:00.250')", "2024-03-14 01:30:00.250"},
        Case{"SELECT DATEADD(MONTH, 1, '2024-01-31')", "2024-02-29 00:00:00.000"},
        Case{"SELECT DATEADD(DAY, -2147483647, GETDATE())",
             "ERROR: Adding a value to a 'datetime' column caused an overflow."},
        Case{"SELECT DATEADD(DAY, 3000000, GETDATE())",
             "ERROR: Adding a value to a 'datetime' column caused an overflow."},
        Case{"SELECT DATEADD(DAY, -99999999999, GETDATE())",
             "ERROR: Arithmetic overflow error converting expression to data type int."},
        Case{"SELECT DATEADD(DAY, 1, 'ontem')",
             "ERROR: Conversion failed when converting date and/or time from character string."},
        Case{"SELECT DATEADD(FORTNIGHT, 1, GETDATE())", "ERROR: 'FORTNIGHT' is not a recognized dateadd option."},
        Case{"SELECT DATEADD(DAY, 1, NULL)", "NULL"},
        // DATEDIFF counts day boundaries.
        Case{"SELECT DATEDIFF(DAY, '2024-03-12 23:59:59', '2024-03-13 00:00:01')", "1"},
        Case{"SELECT DATEDIFF(DAY, '2024-03-13 00:00:00', '2024-03-13 23:59:59.997')", "0"},
        Case{"SELECT DATEDIFF(DAY, '2024-03-13', '2024-03-10')", "-3"},
        Case{"SELECT DATEDIFF(DAY, d, GETDATE()) FROM t ORDER BY n", "3;1;NULL"},
        Case{"SELECT DATEDIFF(HOUR, '2024-03-13 09:59:59', '2024-03-13 10:00:00')", "1"},
        // DATEPART: DW with Sunday as 1.
        Case{"SELECT DATEPART(DW, '2024-03-10')", "1"},
        Case{"SELECT DATEPART(DW, '2024-03-13 10:00:00')", "4"},
        Case{"SELECT DATEPART(DW, '2024-03-16 23:59:59')", "7"},
        Case{"SELECT DATEPART(HOUR, '2024-03-13 17:45:00.000')", "17"},
        Case{"SELECT DATEPART(HOUR, '2024-03-13 07:05:00')", "7"},
        Case{"SELECT DATEPART(DW, '')", "2"},  // '' converts to 1900-01-01, a Monday
        Case{"SELECT DATEPART(DW, COALESCE(NULLIF(s, ''), d)) FROM t WHERE n = 2", "3"},
        // CHARINDEX: 1-based, 0 when absent, case-insensitive.
        Case{"SELECT CHARINDEX(' ', '1 INC - Network')", "2"},
        Case{"SELECT CHARINDEX('x', 'abc')", "0"},
        Case{"SELECT CHARINDEX('NET', '1 INC - Network')", "9"},
        Case{"SELECT CHARINDEX('ç', 'Ação')", "2"},
        Case{"SELECT CHARINDEX('a', 'banana', 3)", "4"},
        // LEN ignores trailing blanks and counts characters.
        Case{"SELECT LEN('abc  ')", "3"},
        Case{"SELECT LEN('  abc')", "5"},
        Case{"SELECT LEN('Virtualização')", "13"},
        Case{"SELECT LEN('')", "0"},
        Case{"SELECT LEN(NULL)", "NULL"},
        // LEFT, RIGHT, SUBSTRING.
        Case{"SELECT LEFT('01:02:03', 2), RIGHT('01:02:03', 2)", "01|03"},
        Case{"SELECT LEFT('ação', 2), RIGHT('ação', 2)", "aç|ão"},
        Case{"SELECT LEFT('ab', 5)", "ab"},
        Case{"SELECT LEFT('ab', -1)", "ERROR: Invalid length parameter passed to the left function."},
        Case{"SELECT SUBSTRING('01:02:03', 4, 2)", "02"},
        Case{"SELECT SUBSTRING('abc', 0, 2)", "a"},
        Case{"SELECT SUBSTRING('abc', 5, 2)", ""},
        Case{"SELECT SUBSTRING('abc', 2, -1)",
             "ERROR: Invalid length parameter passed to the substring function."},
        Case{"SELECT SUBSTRING('1 INC - Network', CHARINDEX(' ', '1 INC - Network') + 1, LEN('1 INC - Network'))",
             "INC - Network"},
        Case{"SELECT SUBSTRING('6Backup', CHARINDEX(' ', '6Backup') + 1, LEN('6Backup'))", "6Backup"},
        // CAST AS INT / FLOAT, the report's minutes.
        Case{"SELECT CAST('07' AS INT) * 60", "420"},
        Case{"SELECT CAST('30' AS FLOAT) / 60", "0.5"},
        Case{"SELECT CAST(LEFT('01:30:36', 2) AS INT) * 60 + CAST(SUBSTRING('01:30:36', 4, 2) AS INT)"
             " + CAST(RIGHT('01:30:36', 2) AS FLOAT) / 60 AS MINUTOS",
             "90.6"},
        // NULLIF, COALESCE, ISNULL.
        Case{"SELECT NULLIF('', '')", "NULL"},
        Case{"SELECT COALESCE(NULLIF('', ''), 'x'), ISNULL(NULL, 'y')", "x|y"},
        // LIKE: case-insensitive, T-SQL wildcards.
        Case{"SELECT COUNT(*) FROM t WHERE s LIKE '%vpn%'", "1"},
        Case{"SELECT CASE WHEN 'Ação' LIKE '%AÇÃO%' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN 'abc' LIKE 'a[a-c]c' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN 'abc' LIKE 'a[^b]c' THEN 1 ELSE 0 END", "0"},
        Case{"SELECT CASE WHEN 'a_c' LIKE 'a[_]c' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN 'axc' LIKE 'a_c' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN '10%' LIKE '10!%' ESCAPE '!' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN '1 INC - Network' LIKE '1%' THEN 1 ELSE 0 END", "1"},
        Case{"SELECT CASE WHEN '6 Banco' LIKE '1%' THEN 1 ELSE 0 END", "0"},
        // != and <>.
        Case{"SELECT COUNT(*) FROM t WHERE s != ''", "1"},
        Case{"SELECT COUNT(*) FROM t WHERE s <> 'VPN Matriz'", "1"},
        // Literals are never rewritten.
        Case{"SELECT 'SELECT TOP 5 QUALITOR.dbo.x LEFT(' AS X", "SELECT TOP 5 QUALITOR.dbo.x LEFT("},
        Case{"SELECT N'ação' AS X", "ação"},
        Case{"SELECT [n] FROM [t] WITH (NOLOCK) WHERE n = 1", "1"},
        // A batch: statement after statement; the last result set answers.
        Case{"SELECT 1 AS X; SELECT 2 AS Y", "2"},
        Case{"SELECT 1 AS X; DELETE FROM t; SELECT COUNT(*) FROM t", "0"},
        Case{"SELECT nope FROM t", "ERROR: no such column: nope"}));

// The DELETE yields no result set, so the 1 of the SELECT stays in the sink. The second run on the
// same database shows that the DELETE did take effect.
TEST(Batch, AStatementWithoutRowsKeepsTheEarlierRows) {
  Fixture f;
  EXPECT_EQ(f.run("SELECT 1 AS X; DELETE FROM t"), "1");
  EXPECT_EQ(f.run("SELECT COUNT(*) FROM t"), "0");
}

// Of three rows the first DELETE removes one. The failing SELECT ends the batch, so the last
// DELETE does not run and two rows remain: the batch is not undone as a whole.
TEST(Batch, StopsAtTheFirstErrorAfterRunningWhatCameBefore) {
  Fixture f;
  EXPECT_EQ(f.run("DELETE FROM t WHERE n = 1; SELECT nope FROM t; DELETE FROM t"),
            "ERROR: no such column: nope");
  EXPECT_EQ(f.run("SELECT COUNT(*) FROM t"), "2");
}

// The aliases mix upper and lower case, and the comparison is exact, so a change of case on the
// way through would fail here.
TEST(Batch, ColumnNamesAreAsTheSelectListWritesThem) {
  Fixture f;
  CollectingSink sink;
  ASSERT_TRUE(f.db().runBatch("SELECT n AS AGE_DIAS, s AS responsavel, d AS DT_INICIO FROM t", sink));
  EXPECT_EQ(sink.columns, (std::vector<std::string>{"AGE_DIAS", "responsavel", "DT_INICIO"}));
}

// A fixed clock would pass this test whatever GETDATE() did, so it runs on the real one. The 20000
// recursive rows give the statement time to pass from one millisecond to another; if GETDATE()
// read the clock row by row, the distinct count could exceed 1.
TEST(Batch, GetdateIsFixedWithinAStatement) {
  SimClock clock;  // the real clock
  auto db = Database::open("", &clock);
  ASSERT_TRUE(db);
  CollectingSink sink;
  ASSERT_TRUE((*db)->runBatch(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000) "
      "SELECT COUNT(DISTINCT GETDATE()) FROM c",
      sink));
  // at() and value() throw when the row or cell is missing, so an empty result fails the test
  // instead of reading out of bounds.
  EXPECT_EQ(sink.rows.at(0).at(0).value(), "1");
}

TEST(DateTime, ParsesTheFormsSqlServerConverts) {
  auto d = parseDateTime("2024-03-05 14:30:00.123");
  ASSERT_TRUE(d);
  EXPECT_EQ(formatDateTime(*d), "2024-03-05 14:30:00.123");
  EXPECT_EQ(formatDateTime(*parseDateTime("2024-03-05 9:05")), "2024-03-05 09:05:00.000");
  EXPECT_EQ(formatDateTime(*parseDateTime("2024-03-05T14:30:00")), "2024-03-05 14:30:00.000");
  EXPECT_EQ(formatDateTime(*parseDateTime("20240305")), "2024-03-05 00:00:00.000");
  // Seven fractional digits are accepted, but three are kept.
  EXPECT_EQ(formatDateTime(*parseDateTime("2024-03-05 14:30:00.1234567")), "2024-03-05 14:30:00.123");
  // 2024 is a leap year, so February has 29 days and the 30th must still be refused.
  EXPECT_FALSE(parseDateTime("2024-02-30"));
  EXPECT_FALSE(parseDateTime("2024-03-05 24:00:00"));
  EXPECT_FALSE(parseDateTime("1752-12-31"));
  EXPECT_FALSE(parseDateTime("05/03/2024"));
}

TEST(DateTime, WeekdaysAndCivilDates) {
  EXPECT_EQ(weekdaySunday1(daysFromCivil(2024, 3, 3)), 1);  // Sunday
  EXPECT_EQ(weekdaySunday1(daysFromCivil(2024, 3, 4)), 2);  // Monday
  EXPECT_EQ(weekdaySunday1(daysFromCivil(2024, 3, 9)), 7);  // Saturday
  // Days before 1970 are negative, so this checks that the weekday's remainder is right below zero
  // as well.
  EXPECT_EQ(weekdaySunday1(daysFromCivil(1753, 1, 1)), 2);  // Monday
  // Steps of 37 days land on changing days of the month and of the week. The seven years include
  // the leap year 1756, and each sampled day must survive the round trip.
  for (int64_t d = daysFromCivil(1753, 1, 1); d < daysFromCivil(1760, 1, 1); d += 37) {
    CivilDate c = civilFromDays(d);
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), d);
  }
}

TEST(Like, MatcherOnItsOwn) {
  EXPECT_TRUE(tsqlLike("%10.101.14.25%", "peer 10.101.14.25 não responde", std::nullopt));
  EXPECT_TRUE(tsqlLike("%", "", std::nullopt));
  EXPECT_FALSE(tsqlLike("_", "", std::nullopt));
  // Each % has to give up characters until the next letter fits. Without the last % the pattern
  // must end on a c, but the text ends in "xx", so the next line expects no match.
  EXPECT_TRUE(tsqlLike("%a%b%c%", "xxaxxbxxcxx", std::nullopt));
  EXPECT_FALSE(tsqlLike("%a%b%c", "xxaxxbxxcxx", std::nullopt));
  EXPECT_TRUE(tsqlLike("[", "[", std::nullopt));  // an unclosed bracket is a literal
  EXPECT_TRUE(tsqlLike("%O'Hara%", "o'hara têxtil", std::nullopt));
}

}  // namespace
}  // namespace deskrelay::sim
