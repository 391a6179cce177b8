// Readers of database values: dates and numbers as the help desk sends
// them (contract in values.h).
#include "helpdesk/values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/space.h"
#include "text/utf8.h"

namespace deskrelay::helpdesk {
namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// The line breaks that end the skipping of leading white space: LF, CR,
// NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR (Unicode's newline functions).
inline bool isLineBreak(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// s[i..] starts with the word w (lower case), in any letter case.
bool startsWithWord(std::string_view s, size_t i, std::string_view w) {
  if (s.size() - i < w.size()) return false;
  for (size_t k = 0; k < w.size(); ++k) {
    if (lowerAscii(s[i + k]) != w[k]) return false;
  }
  return true;
}

}  // namespace

std::string formatDateBR(std::string_view dt) {
  if (dt.size() < 10) return "";
  const std::string_view head = dt.substr(0, 10);
  const size_t d1 = head.find('-');
  if (d1 == std::string_view::npos) return std::string(dt);
  const size_t d2 = head.find('-', d1 + 1);
  if (d2 == std::string_view::npos || head.find('-', d2 + 1) != std::string_view::npos) {
    return std::string(dt);
  }
  std::string out;
  out.reserve(16);
  out.append(head.substr(d2 + 1));
  out += '/';
  out.append(head.substr(d1 + 1, d2 - d1 - 1));
  out += '/';
  out.append(head.substr(0, d1));
  if (dt.size() >= 16) {
    out += ' ';
    out.append(dt.substr(11, 5));
  }
  return out;
}

double parseFloat(std::string_view s) {
  // Leading white space, but not a line break.
  size_t i = 0;
  while (i < s.size()) {
    const text::Decoded d = text::decodeAt(s, i);
    if (d.cp == text::kInvalid || !text::isWhiteSpace(d.cp)) break;
    if (isLineBreak(d.cp)) return 0;
    i += d.len;
  }
  if (i == s.size()) return 0;

  // The words: "NaN" without a sign, "Inf" after an optional sign.
  if (startsWithWord(s, i, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const size_t start = i;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  if (startsWithWord(s, i, "inf")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }

  // The longest run: digits, optionally "." and digits, optionally an exponent.
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return 0;  // an exponent without digits
  }

  // from_chars takes no "+"; the run is otherwise its grammar.
  const char* first = s.data() + start + (s[start] == '+' ? 1 : 0);
  const char* last = s.data() + i;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || ptr != last) return 0;  // out of range, or not the whole run
  return value;
}

}  // namespace deskrelay::helpdesk
