// Readers of database values: dates and numbers as the help desk sends
// them (contract in values.h).
#include "helpdesk/values.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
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

constexpr uint64_t kPow10Int[] = {1,          10,          100,          1000,
                                  10000,      100000,      1000000,      10000000,
                                  100000000,  1000000000,  10000000000,  100000000000,
                                  1000000000000, 10000000000000, 100000000000000,
                                  1000000000000000};

// The number that the n ASCII digits at p (n <= 15) spell, eight at a time:
// each step of the usual loop waits for the one before, these do not.
uint64_t digitsValue(const char* p, size_t n) {
  uint64_t v = 0;
  for (; std::endian::native == std::endian::little && n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);  // little-endian: the first digit is the low byte
    w -= 0x3030303030303030ull;
    w = (w * 10) + (w >> 8);  // pairs of digits in every other byte
    w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    v = v * 100000000 + w;
  }
  for (; n > 0; ++p, --n) v = v * 10 + static_cast<uint64_t>(*p - '0');
  return v;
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
    // An ASCII byte other than 0x09-0x0D and the space is no white space.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D)) break;
    const text::Decoded d = text::decodeAt(s, i);
    if (d.cp == text::kInvalid || !text::isWhiteSpace(d.cp)) break;
    if (isLineBreak(d.cp)) return 0;
    i += d.len;
  }
  if (i == s.size()) return 0;

  // The words: "NaN" without a sign, "Inf" after an optional sign (a
  // digit starts neither).
  if (!isDigit(s[i]) && startsWithWord(s, i, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const size_t start = i;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  if (i < s.size() && !isDigit(s[i]) && startsWithWord(s, i, "inf")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }

  // The longest run: digits, optionally "." and digits, optionally an
  // exponent. The digits are gathered on the way (wrapping when there are
  // too many to be used).
  const size_t intStart = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  const size_t intEnd = i;
  size_t fracStart = i;
  if (i < s.size() && s[i] == '.') {
    fracStart = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  const size_t fraction = i - fracStart;
  const size_t digits = (intEnd - intStart) + fraction;
  if (digits == 0) return 0;
  bool sawExponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    sawExponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return 0;  // an exponent without digits
  }

  // Without an exponent, up to 15 digits make a whole number that a double
  // holds exactly, and a power of ten up to 1e15 is exact too: one division,
  // correctly rounded, gives what from_chars gives.
  if (!sawExponent && digits <= 15) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const uint64_t m = digitsValue(s.data() + intStart, intEnd - intStart) * kPow10Int[fraction] +
                       digitsValue(s.data() + fracStart, fraction);
    const double v = fraction == 0 ? static_cast<double>(m) : static_cast<double>(m) / kPow10[fraction];
    return negative ? -v : v;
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
