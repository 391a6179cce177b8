#include "helpdesk/quoting.h"

#include "helpdesk/text.h"

namespace deskrelay::helpdesk {
namespace {

// Length of the White_Space character that ends s, or 0. The encodings of
// the White_Space characters start with a byte that is never a continuation
// byte, so a suffix that spells one is always a whole character.
size_t trailingSpace(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return 0;
  const unsigned char b = static_cast<unsigned char>(s[n - 1]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  for (size_t len = 2; len <= 3 && len <= n; ++len) {
    const text::Decoded d = text::decodeAt(s, n - len);
    if (d.len == len && d.cp != text::kInvalid) return text::isWhiteSpace(d.cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string safeSQLString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) { ++i; continue; }
      break;
    }
    const text::Decoded d = text::decodeAt(s, i);
    if (d.cp == text::kInvalid || !text::isWhiteSpace(d.cp)) break;
    i += d.len;
  }
  s.remove_prefix(i);
  while (size_t k = trailingSpace(s)) s.remove_suffix(k);
  return s;
}

std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    const std::string_view item =
        s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    items.emplace_back(trimSpace(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string quoteNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    out += '\'';
    out += safeSQLString(names[i]);
    out += '\'';
  }
  return out;
}

std::string quotedList(std::string_view s) { return quoteNames(splitList(s)); }

}  // namespace deskrelay::helpdesk
