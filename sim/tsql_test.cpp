/*
 * Checks the T-SQL rewriter at three levels: cutting text into tokens, splitting a batch into
 * statements, and translating one statement for SQLite. The tokenizer and splitter tests use small
 * inputs that hide semicolons and quotes inside literals, brackets and comments. Translation is
 * driven by a table of input and expected output pairs, each run as its own test. Rejected forms
 * are checked apart, because they yield an error instead of text.
 */
#include "sim/tsql.h"

#include <gtest/gtest.h>

namespace deskrelay::sim {
namespace {

TEST(Tokenize, ConcatenationGivesTheInputBack) {
  // Doubled quotes, a nested block comment and multi-byte letters are mixed here because a
  // tokenizer can easily drop or repeat bytes at them.
  const std::string sql =
      "SELECT TOP 5 [a b], N'ção''s', \"q\"\"x\" -- note ; here\n FROM QUALITOR.dbo.t /* a /* nested */ ; */ "
      "WHERE x >= 1.5e3 AND y != 'it''s;' AND z <> @p";
  std::string back;
  for (const Token& t : tokenize(sql)) back += t.text;
  EXPECT_EQ(back, sql);
}

TEST(Tokenize, LiteralsAndCommentsAreSingleTokens) {
  auto toks = tokenize("'a;b''c' -- x;y\n/* p;q */[r;s]");
  // The six are literal, space, line comment, line break, block comment and bracketed name: the
  // break after x;y is a Space token, not part of the comment.
  ASSERT_EQ(toks.size(), 6u);
  EXPECT_EQ(toks[0].kind, TokenKind::String);
  EXPECT_EQ(toks[0].text, "'a;b''c'");
  EXPECT_EQ(toks[2].kind, TokenKind::Comment);
  EXPECT_EQ(toks[4].kind, TokenKind::Comment);
  EXPECT_EQ(toks[5].kind, TokenKind::QuotedIdent);
}

TEST(SplitBatch, SplitsOnlyOutsideLiteralsAndComments) {
  auto parts = splitBatch("SELECT ';' AS X; -- a;b\nDELETE FROM canary ;; /* ; */ ");
  // The second of the two adjacent semicolons ends an empty piece and the last piece holds only a
  // comment, so both are dropped. A comment ahead of a real statement stays with it.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "SELECT ';' AS X");
  EXPECT_EQ(parts[1], " -- a;b\nDELETE FROM canary ");
}

TEST(SplitBatch, InjectedStatementBecomesItsOwnStatement) {
  auto parts = splitBatch("SELECT * FROM t WHERE c = 'x'; DROP TABLE canary; --'");
  // The quote after x closes the literal, so DROP stands alone; the last piece is only the comment
  // --' and is dropped.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1], " DROP TABLE canary");
}

TEST(SplitBatch, QuotedQuoteKeepsTheStatementWhole) {
  auto parts = splitBatch("SELECT * FROM t WHERE c = 'x''; DROP TABLE canary; --'");
  // The doubled quote is an escaped one, so the literal runs to the final quote and both
  // semicolons lie inside it.
  ASSERT_EQ(parts.size(), 1u);
}

struct Case {
  const char* tsql;
  const char* sqlite;
};

class Translate : public ::testing::TestWithParam<Case> {};

TEST_P(Translate, Rewrites) {
  auto out = translateStatement(GetParam().tsql);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, GetParam().sqlite);
}

// Outputs are compared whole, so spacing counts. A removed comment or table hint leaves one space:
// with the blanks around it, the block comment after SELECT 1 becomes three spaces. LIMIT goes
// before trailing blanks and comments, since text added after a -- comment would belong to it.
INSTANTIATE_TEST_SUITE_P(
    Table, Translate,
    ::testing::Values(
        // TOP n -> LIMIT n at the end of the SELECT (after ORDER BY).
        Case{"SELECT TOP 200 a FROM t ORDER BY a DESC", "SELECT a FROM t ORDER BY a DESC LIMIT 200"},
        Case{"SELECT TOP 200\n  NUMERO\nFROM t\nORDER BY x", "SELECT NUMERO\nFROM t\nORDER BY x LIMIT 200"},
        Case{"select distinct top (5) a from t", "select distinct a from t LIMIT (5)"},
        Case{"SELECT * FROM (SELECT TOP 3 a FROM t ORDER BY a) s",
             "SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 3) s"},
        Case{"SELECT TOP 1 a FROM t -- trailing comment", "SELECT a FROM t LIMIT 1  "},
        // Three-part and two-part names.
        Case{"SELECT * FROM QUALITOR.dbo.hd_acompanhamento a", "SELECT * FROM hd_acompanhamento a"},
        Case{"SELECT * FROM [QUALITOR].[dbo].[ad_usuario]", "SELECT * FROM \"ad_usuario\""},
        Case{"SELECT * FROM QUALITOR..x, dbo.y", "SELECT * FROM x, y"},
        Case{"SELECT a.b FROM t a", "SELECT a.b FROM t a"},
        // Date parts become string literals.
        Case{"DATEADD(DAY, -7, GETDATE())", "DATEADD('DAY', -7, GETDATE())"},
        Case{"DATEDIFF(day, a, b)", "DATEDIFF('day', a, b)"},
        Case{"DATEPART(DW, COALESCE(NULLIF(x, ''), y))", "DATEPART('DW', COALESCE(NULLIF(x, ''), y))"},
        Case{"DATEPART ( HOUR , d )", "DATEPART ( 'HOUR' , d )"},
        // LEFT/RIGHT functions (keywords in SQLite), not joins.
        Case{"SELECT LEFT(x, 2), RIGHT(x, 2) FROM a LEFT JOIN b ON 1=1 RIGHT JOIN c ON 1=1",
             "SELECT tsql_left(x, 2), tsql_right(x, 2) FROM a LEFT JOIN b ON 1=1 RIGHT JOIN c ON 1=1"},
        Case{"CAST(LEFT(Total_FUNC, 2) AS INT)", "CAST(tsql_left(Total_FUNC, 2) AS INT)"},
        // Literals, quoted names and comments are never rewritten inside.
        Case{"SELECT 'SELECT TOP 5 QUALITOR.dbo.x LEFT(a,1) DATEADD(DAY,1,2)' AS X",
             "SELECT 'SELECT TOP 5 QUALITOR.dbo.x LEFT(a,1) DATEADD(DAY,1,2)' AS X"},
        Case{"SELECT 'it''s' AS X", "SELECT 'it''s' AS X"},
        Case{"SELECT \"TOP 1\" FROM t", "SELECT \"TOP 1\" FROM t"},
        Case{"SELECT 1 /* TOP 5 QUALITOR.dbo.x */ AS X", "SELECT 1   AS X"},
        // Other rewrites.
        Case{"SELECT N'ação'", "SELECT 'ação'"},
        Case{"SELECT [a]]b] FROM t", "SELECT \"a]b\" FROM t"},
        Case{"SELECT CURRENT_TIMESTAMP", "SELECT GETDATE()"},
        Case{"SELECT * FROM t WITH (NOLOCK) WHERE a !< 1 AND b !> 2",
             "SELECT * FROM t   WHERE a >= 1 AND b <= 2"},
        Case{"SELECT ISNULL(a, 0) FROM t WHERE b ISNULL", "SELECT tsql_isnull(a, 0) FROM t WHERE b ISNULL"},
        Case{"WHERE Total_FUNC IS NOT NULL AND Total_FUNC != ''", "WHERE Total_FUNC IS NOT NULL AND Total_FUNC != ''"}));

TEST(Translate, UnsupportedTopFormsFailClearly) {
  EXPECT_FALSE(translateStatement("SELECT TOP 10 PERCENT a FROM t").has_value());
  EXPECT_FALSE(translateStatement("SELECT TOP 1 a FROM t UNION SELECT b FROM u").has_value());
  EXPECT_FALSE(translateStatement("SELECT TOP a FROM t").has_value());
}

}  // namespace
}  // namespace deskrelay::sim
