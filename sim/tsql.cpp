/*
 * Turns T-SQL batches into statements that SQLite can run. Everything rests on a tokenizer that
 * loses no byte: splitBatch cuts at semicolon tokens, and translateStatement rewrites single
 * tokens and joins the rest back as they stood. Working on tokens keeps strings, comments and
 * quoted names from being mistaken for syntax. There is no parser behind it, so each rule looks
 * only at neighbouring tokens and parenthesis depth. The output calls functions SQLite does not
 * have, such as GETDATE, DATEADD and tsql_left, so the connection that runs it must provide them.
 */
#include "sim/tsql.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace deskrelay::sim {
namespace {

// "@" and "#" begin variables and temporary tables. Bytes from 0x80 up are accepted so that a
// UTF-8 name stays one token.
bool isIdentStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80;
}
bool isIdentChar(unsigned char c) { return isIdentStart(c) || std::isdigit(c) || c == '$'; }
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The casts matter: tolower on a negative char is undefined, and UTF-8 bytes are negative where
// char is signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Scans a quoted run that starts at s[i] (the opening quote) and ends with
// `close`, where a doubled `close` stands for one. Returns the end offset.
size_t scanQuoted(std::string_view s, size_t i, char close) {
  // For 'it''s' from offset 0, the pair at 3 and 4 is skipped as one quote and the quote at 6
  // closes, so 7 is returned. An unclosed run ends at the end of the text.
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == close) {
      if (j + 1 < s.size() && s[j + 1] == close) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

bool isSignificant(const Token& t) {
  return t.kind != TokenKind::Space && t.kind != TokenKind::Comment;
}

// Matches bare words only, so a column written [TOP] or "LEFT" is never taken for a keyword.
bool isIdent(const Token& t, std::string_view word) {
  return t.kind == TokenKind::Ident && iequals(t.text, word);
}
bool isPunct(const Token& t, std::string_view p) {
  return t.kind == TokenKind::Punct && t.text == p;
}

// The name inside an identifier token, without brackets or quotes.
std::string bareName(const Token& t) {
  // Strips only the outer pair; a doubled "]]" inside stays doubled and is undone later, in
  // translateStatement.
  if (t.kind == TokenKind::QuotedIdent && t.text.size() >= 2) {
    return t.text.substr(1, t.text.size() - 2);
  }
  return t.text;
}
bool isName(const Token& t) { return t.kind == TokenKind::Ident || t.kind == TokenKind::QuotedIdent; }

// These take a bare date part as their first argument, which translateStatement has to quote.
constexpr std::array<std::string_view, 5> kDateFunctions = {"DATEADD", "DATEDIFF", "DATEDIFF_BIG",
                                                            "DATEPART", "DATENAME"};
// A WITH list is removed only if every word in it is found here.
constexpr std::array<std::string_view, 14> kTableHints = {
    "NOLOCK",   "READUNCOMMITTED", "READCOMMITTED", "ROWLOCK",      "UPDLOCK",
    "HOLDLOCK", "TABLOCK",         "TABLOCKX",      "NOWAIT",       "READPAST",
    "XLOCK",    "PAGLOCK",         "SERIALIZABLE",  "REPEATABLEREAD"};

bool isOneOf(const Token& t, auto const& words) {
  if (t.kind != TokenKind::Ident) return false;
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return iequals(t.text, w); });
}

}  // namespace

// Every byte lands in exactly one token, in order, so joining the texts gives the input back. The
// order of the branches matters: comments are tried before punctuation, N'...' before identifiers,
// and ".5" as a number before the dot.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto push = [&](TokenKind k, size_t end) {
    out.push_back({k, std::string(s.substr(i, end - i))});
    i = end;
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isSpace(c)) {
      size_t j = i;
      while (j < s.size() && isSpace(static_cast<unsigned char>(s[j]))) ++j;
      push(TokenKind::Space, j);
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // The newline is left out of the comment and becomes part of a Space token, so the line
      // break survives when the comment is replaced.
      size_t j = s.find('\n', i);
      push(TokenKind::Comment, j == std::string_view::npos ? s.size() : j);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // T-SQL block comments nest.
      size_t j = i + 2;
      int depth = 1;
      while (j < s.size() && depth > 0) {
        if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      push(TokenKind::Comment, j);
    } else if (c == '\'') {
      push(TokenKind::String, scanQuoted(s, i, '\''));
    } else if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
      // The scan starts at the quote, but the token starts at the N, which translateStatement uses
      // to recognise the prefix and remove it.
      push(TokenKind::String, scanQuoted(s, i + 1, '\''));
    } else if (c == '"') {
      push(TokenKind::QuotedIdent, scanQuoted(s, i, '"'));
    } else if (c == '[') {
      push(TokenKind::QuotedIdent, scanQuoted(s, i, ']'));
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        // The exponent is taken only if a digit follows: "1e-3" is one number, while "1e" gives
        // the number "1" and the identifier "e".
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
          j = k;
        }
      }
      push(TokenKind::Number, j);
    } else if (isIdentStart(c)) {
      size_t j = i;
      while (j < s.size() && isIdentChar(static_cast<unsigned char>(s[j]))) ++j;
      push(TokenKind::Ident, j);
    } else {
      static constexpr std::array<std::string_view, 9> kTwo = {">=", "<=", "<>", "!=", "!<",
                                                              "!>", "||", "==", "::"};
      // Two-character operators are tried first, since "!<" has to arrive as one token to be
      // translated. Any other character becomes a one-character Punct token, so no input is
      // rejected.
      std::string_view two = s.substr(i, 2);
      bool isTwo = two.size() == 2 &&
                   std::find(kTwo.begin(), kTwo.end(), two) != kTwo.end();
      push(TokenKind::Punct, i + (isTwo ? 2 : 1));
    }
  }
  return out;
}

// A semicolon inside a string, comment or quoted name does not split. Pieces with only blanks or
// comments are dropped: "SELECT 1; -- end" gives one statement. The semicolons themselves are not
// kept.
std::vector<std::string> splitBatch(std::string_view batch) {
  std::vector<std::string> out;
  std::string current;
  bool meaningful = false;
  for (const Token& t : tokenize(batch)) {
    if (isPunct(t, ";")) {
      if (meaningful) out.push_back(current);
      current.clear();
      meaningful = false;
      continue;
    }
    current += t.text;
    if (isSignificant(t)) meaningful = true;
  }
  if (meaningful) out.push_back(current);
  return out;
}

// Expects one statement, as splitBatch returns it. One pass over the significant tokens applies
// the first rule that fits and moves on; an error is returned only for TOP forms that cannot be
// turned into a LIMIT.
std::expected<std::string, std::string> translateStatement(std::string_view tsql) {
  std::vector<Token> toks = tokenize(tsql);
  const size_t n = toks.size();
  // piece holds the output for each token, first its own text; after holds what is to be added
  // behind it.
  std::vector<std::string> piece(n);
  std::vector<std::string> after(n);
  for (size_t i = 0; i < n; ++i) piece[i] = toks[i].text;

  // Indices of the significant tokens and their paren depth.
  std::vector<size_t> sig;
  for (size_t i = 0; i < n; ++i)
    if (isSignificant(toks[i])) sig.push_back(i);
  // Both parentheses of a pair carry the outer depth: "f(a)" gives 0, 0, 1, 0. A closing
  // parenthesis is thus the first token shallower than what it encloses, which the TOP rule relies
  // on.
  std::vector<int> depth(sig.size());
  {
    int d = 0;
    for (size_t k = 0; k < sig.size(); ++k) {
      const Token& t = toks[sig[k]];
      if (isPunct(t, ")")) --d;
      depth[k] = d;
      if (isPunct(t, "(")) ++d;
    }
  }
  // Looking past the end gives a Space token that matches no rule, so the rules can look ahead
  // without bounds checks.
  auto S = [&](size_t k) -> const Token& {
    static const Token kNone{TokenKind::Space, ""};
    return k < sig.size() ? toks[sig[k]] : kNone;
  };
  auto drop = [&](size_t k) { piece[sig[k]].clear(); };

  for (size_t k = 0; k < sig.size(); ++k) {
    const Token& t = S(k);

    // Multi-part names: QUALITOR.dbo.x -> x, QUALITOR..x -> x, dbo.x -> x.
    if (isName(t) && isPunct(S(k + 1), ".") && isName(S(k + 2)) && iequals(bareName(S(k + 2)), "dbo") &&
        isPunct(S(k + 3), ".") && isName(S(k + 4))) {
      // Skipping three here and one in the loop lands on the last name, which then goes through
      // the rules itself, so dbo.[x] still gets its quotes changed.
      for (size_t d = k; d < k + 4; ++d) drop(d);
      k += 3;
      continue;
    }
    if (isName(t) && isPunct(S(k + 1), ".") && isPunct(S(k + 2), ".") && isName(S(k + 3))) {
      for (size_t d = k; d < k + 3; ++d) drop(d);
      k += 2;
      continue;
    }
    // Only a dbo that begins a name is dropped; after a dot it is a later part of one.
    if (isName(t) && iequals(bareName(t), "dbo") && isPunct(S(k + 1), ".") && isName(S(k + 2)) &&
        !(k > 0 && isPunct(S(k - 1), "."))) {
      drop(k);
      drop(k + 1);
      k += 1;
      continue;
    }

    // DATEADD(DAY, ...) and friends: the date part becomes a string literal.
    if (isOneOf(t, kDateFunctions) && isPunct(S(k + 1), "(") && S(k + 2).kind == TokenKind::Ident &&
        isPunct(S(k + 3), ",")) {
      // Unquoted, DAY would be read as a column name. The arguments are not skipped, so nested
      // calls are translated in their turn.
      piece[sig[k + 2]] = "'" + S(k + 2).text + "'";
      continue;
    }

    // LEFT(, RIGHT( and ISNULL( are keywords in SQLite.
    if ((isIdent(t, "LEFT") || isIdent(t, "RIGHT") || isIdent(t, "ISNULL")) && isPunct(S(k + 1), "(")) {
      // The parenthesis is what tells the function from the keyword: LEFT JOIN stays as it is.
      piece[sig[k]] = isIdent(t, "LEFT") ? "tsql_left" : isIdent(t, "RIGHT") ? "tsql_right" : "tsql_isnull";
      continue;
    }

    if (isIdent(t, "CURRENT_TIMESTAMP") && !isPunct(S(k + 1), "(")) {
      // Both ways to ask for the current time end up at the same function; SQLite's own
      // CURRENT_TIMESTAMP would give the real time in UTC.
      piece[sig[k]] = "GETDATE()";
      continue;
    }
    if (isPunct(t, "!<")) piece[sig[k]] = ">=";
    if (isPunct(t, "!>")) piece[sig[k]] = "<=";

    // Brackets become double quotes, with "]]" reduced to "]" and inner double quotes doubled:
    // [a]]b"c] becomes "a]b""c".
    if (t.kind == TokenKind::QuotedIdent && t.text.front() == '[') {
      std::string inner = bareName(t);
      std::string fixed;
      for (size_t c = 0; c < inner.size(); ++c) {
        if (inner[c] == ']' && c + 1 < inner.size() && inner[c + 1] == ']') ++c;  // ]] -> ]
        if (inner[c] == '"') fixed += '"';
        fixed += inner[c];
      }
      piece[sig[k]] = "\"" + fixed + "\"";
      continue;
    }
    if (t.kind == TokenKind::String && (t.text.front() == 'N' || t.text.front() == 'n')) {
      piece[sig[k]] = t.text.substr(1);
      continue;
    }

    // Table hints: WITH (NOLOCK, ...).
    if (isIdent(t, "WITH") && isPunct(S(k + 1), "(") && isOneOf(S(k + 2), kTableHints)) {
      // Walks hint, comma, hint until the closing parenthesis, where e stops. On any other token
      // nothing is dropped and the text stays as written.
      size_t e = k + 2;
      bool ok = true;
      while (true) {
        if (!isOneOf(S(e), kTableHints)) {
          ok = false;
          break;
        }
        if (isPunct(S(e + 1), ",")) {
          e += 2;
          continue;
        }
        if (isPunct(S(e + 1), ")")) {
          e += 1;
          break;
        }
        ok = false;
        break;
      }
      if (ok) {
        for (size_t d = k; d <= e; ++d) drop(d);
        k = e;
        continue;
      }
    }

    // SELECT [DISTINCT|ALL] TOP n  ->  LIMIT n at the end of this SELECT.
    if (isIdent(t, "SELECT")) {
      // "SELECT TOP 5 a FROM t ORDER BY a" becomes "SELECT a FROM t ORDER BY a LIMIT 5"; the limit
      // has to follow the ORDER BY in SQLite.
      size_t p = k + 1;
      if (isIdent(S(p), "DISTINCT") || isIdent(S(p), "ALL")) ++p;
      if (!isIdent(S(p), "TOP")) continue;
      size_t topAt = p;
      std::string limit;
      size_t last;  // last significant index that belongs to the TOP clause
      if (S(p + 1).kind == TokenKind::Number) {
        limit = S(p + 1).text;
        last = p + 1;
      } else if (isPunct(S(p + 1), "(")) {
        // Finds the matching parenthesis and copies the expression with its parentheses, so TOP
        // (5) gives LIMIT (5).
        size_t e = p + 2;
        int d = 1;
        for (; e < sig.size(); ++e) {
          if (isPunct(S(e), "(")) ++d;
          if (isPunct(S(e), ")") && --d == 0) break;
        }
        if (e >= sig.size()) return std::unexpected("Incorrect syntax near 'TOP'.");
        for (size_t x = sig[p + 1]; x <= sig[e]; ++x) limit += toks[x].text;
        last = e;
      } else {
        return std::unexpected("Incorrect syntax near 'TOP'.");
      }
      if (isIdent(S(last + 1), "PERCENT") ||
          (isIdent(S(last + 1), "WITH") && isIdent(S(last + 2), "TIES"))) {
        return std::unexpected("TOP ... PERCENT and WITH TIES are not supported by the simulator.");
      }
      // Where this SELECT ends: the paren that closes its level, or the end.
      size_t endK = sig.size();
      // In "(SELECT TOP 1 a FROM t) x" the scan stops at the ")", so the limit stays inside the
      // subquery. A UNION on the same level is refused because a LIMIT at its end would apply to
      // the whole compound.
      for (size_t e = last + 1; e < sig.size(); ++e) {
        if (depth[e] < depth[k]) {
          endK = e;
          break;
        }
        if (depth[e] == depth[k] &&
            (isIdent(S(e), "UNION") || isIdent(S(e), "EXCEPT") || isIdent(S(e), "INTERSECT"))) {
          return std::unexpected("TOP in a compound SELECT is not supported by the simulator.");
        }
      }
      // Nothing is left to select, as in "SELECT TOP 5" on its own.
      if (endK <= last + 1) return std::unexpected("Incorrect syntax near 'TOP'.");
      // Remove the TOP clause with the blanks that follow it.
      for (size_t x = sig[topAt]; x <= sig[last]; ++x) piece[x].clear();
      for (size_t x = sig[last] + 1; x < n && !isSignificant(toks[x]); ++x) piece[x].clear();
      // Kept apart from piece because the pass has yet to reach that token and may replace its
      // text, for example when it is a bracketed name.
      after[sig[endK - 1]] += " LIMIT " + limit;
      // Goes on right after the TOP clause, so the select list and any subqueries are still
      // translated.
      k = last;
      continue;
    }
  }

  std::string out;
  out.reserve(tsql.size() + 16);
  // Dropped tokens add nothing, but the blanks around them remain. The added text follows even a
  // token whose own piece is empty.
  for (size_t i = 0; i < n; ++i) {
    if (toks[i].kind == TokenKind::Comment) {
      out += ' ';  // SQLite knows no nested comments; a blank keeps tokens apart
    } else {
      out += piece[i];
    }
    out += after[i];
  }
  return out;
}

}  // namespace deskrelay::sim
