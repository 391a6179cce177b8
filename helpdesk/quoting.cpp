// Quoting of values for Transact-SQL string literals and the comma lists
// built from tool arguments (contract in quoting.h).
#include "helpdesk/quoting.h"

#include "text/space.h"

namespace deskrelay::helpdesk {

// Builds SQL text in layers: quotedList splits at commas and passes the items to quoteNames, which
// puts quotes around each after safeSQLString has doubled those inside. safeSQLString adds no
// outer quotes, so a direct caller must supply them.
std::string safeSQLString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> items;
  size_t start = 0;
  // The piece after the last comma is stored before the loop ends, so n commas give n + 1 items
  // and empty input gives one empty item.
  while (true) {
    const size_t comma = s.find(',', start);
    const std::string_view item =
        s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    items.emplace_back(text::trimSpace(item));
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
