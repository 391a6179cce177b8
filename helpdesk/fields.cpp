// The one-name and all-names field readers: extractField, extractAllFields
// and fieldOf (contracts in extract.h). Plain scans; the
// several-names-at-once reader is FieldPicker (field_picker.cpp).
#include <cstddef>
#include <string>
#include <string_view>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/field_match.h"
#include "text/case.h"

namespace deskrelay::helpdesk {

using scan::cleanValue;
using scan::matchCI;
using scan::MonotoneFinder;
using scan::npos;

std::string extractField(std::string_view block, std::string_view field) {
  const size_t n = block.size();
  size_t q = npos;
  for (size_t p = block.find('<'); p != npos; p = block.find('<', p + 1)) {
    const size_t e = matchCI(block, p + 1, field);
    if (e != npos && e < n && block[e] == '>') {
      q = e + 1;
      break;
    }
  }
  if (q == npos) return "";
  for (size_t r = block.find('<', q); r != npos; r = block.find('<', r + 1)) {
    if (r + 1 >= n || block[r + 1] != '/') continue;
    const size_t e = matchCI(block, r + 2, field);
    if (e != npos && e < n && block[e] == '>') return cleanValue(block.substr(q, r - q));
  }
  return "";
}

FieldMap extractAllFields(std::string_view block) {
  // <([^/][^>]*)>([^<]*)</[^>]+> at a '<' p has exactly one way to match:
  // q = first '>' from p+2, r = first '<' after q with '/' after it, and
  // s = first '>' from r+2 with s > r+2. Each of p, q, r, s only grows, so
  // one finder per role scans every byte at most once.
  FieldMap m;
  const size_t n = block.size();
  MonotoneFinder ltP(block, '<'), gtQ(block, '>'), ltR(block, '<'), gtS(block, '>');
  size_t p = ltP.find(0);
  while (p != npos && p + 1 < n) {
    if (block[p + 1] != '/') {
      const size_t q = gtQ.find(p + 2);
      if (q == npos) break;
      const size_t r = ltR.find(q + 1);
      if (r == npos) break;
      if (r + 1 < n && block[r + 1] == '/') {
        const size_t s = gtS.find(r + 2);
        if (s == npos) break;
        if (s > r + 2) {
          m.insert_or_assign(text::lowerText(block.substr(p + 1, q - p - 1)),
                             cleanValue(block.substr(q + 1, r - q - 1)));
          p = ltP.find(s + 1);
          continue;
        }
      }
    }
    p = ltP.find(p + 1);
  }
  return m;
}

std::string_view fieldOf(const FieldMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}


}  // namespace deskrelay::helpdesk
