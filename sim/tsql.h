// The T-SQL dialect that deskrelay's statements use, rewritten for SQLite.
// A token-aware rewriter: string literals, quoted identifiers and comments
// are tokens of their own and are never rewritten inside.
//
// What it rewrites (everything else passes through unchanged):
//   SELECT [DISTINCT|ALL] TOP n / TOP (n)  ->  LIMIT n at the end of that SELECT
//   QUALITOR.dbo.x, dbo.x, QUALITOR..x      ->  x
//   DATEADD/DATEDIFF/DATEPART/DATENAME(part, ...) -> the part as a string literal
//   LEFT( / RIGHT( / ISNULL(                ->  tsql_left( / tsql_right( / tsql_isnull(
//   [name]                                  ->  "name"
//   N'text'                                 ->  'text'
//   CURRENT_TIMESTAMP                       ->  GETDATE()
//   !<  !>                                  ->  >=  <=
//   WITH (NOLOCK) and similar table hints   ->  removed
// The functions themselves (GETDATE, DATEADD, LEN, CHARINDEX, ...) are SQLite
// user functions: see functions.h.
#ifndef DESKRELAY_SIM_TSQL_H_
#define DESKRELAY_SIM_TSQL_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::sim {

enum class TokenKind {
  Space,        // blanks and line breaks
  Comment,      // -- to end of line, or /* ... */
  String,       // '...' with '' inside; N'...' too (text keeps the N)
  QuotedIdent,  // "..." or [...]
  Ident,        // a word: letters, digits, _, @, #, $
  Number,       // 12, 1.5, .5, 1e3
  Punct,        // operators and punctuation, one token each (>=, <>, != together)
};

struct Token {
  TokenKind kind;
  std::string text;
};

// Cuts a text into tokens; concatenating the texts gives the input back.
// An unterminated literal or comment runs to the end of the text.
std::vector<Token> tokenize(std::string_view sql);

// Splits a batch at every ";" that stands outside literals and comments.
// Statements that hold nothing but blanks and comments are dropped.
std::vector<std::string> splitBatch(std::string_view batch);

// Rewrites one statement (no ";" at its top level) into SQLite's dialect.
// Fails, with an SQL-Server-like message, only on constructs the simulator
// does not support (TOP ... PERCENT, TOP in a compound SELECT).
std::expected<std::string, std::string> translateStatement(std::string_view tsql);

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_TSQL_H_
