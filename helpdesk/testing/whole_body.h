// The answer scanners run over a whole text at once: the one-shot forms the
// tests, fuzz targets and benchmarks set beside the streaming readers and
// RE2. They feed the very scanners RowReader chains, in one chunk.
// Header-only; tests, fuzz targets and benchmarks only.
#ifndef DESKRELAY_HELPDESK_TESTING_WHOLE_BODY_H_
#define DESKRELAY_HELPDESK_TESTING_WHOLE_BODY_H_

#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/extract.h"
#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk::testing {

// decodeEntities of the first match of <result[^>]*>([\s\S]*?)</result>,
// or "" when there is none.
inline std::string extractResult(std::string_view xml) {
  scan::ResultScanner rs;
  const scan::ResultScanner::Pieces p = rs.feed(xml);  // one chunk: nothing is released
  if (!p.closed) return "";
  return decodeEntities(p.body);
}

// Captures of all <dataitem>([\s\S]*?)</dataitem>, in order.
inline std::vector<std::string> extractDataItems(std::string_view decoded) {
  std::vector<std::string> items;
  scan::DataItemScanner ds;
  ds.feed(decoded, [&](std::string_view b) { items.emplace_back(b); });
  return items;
}

}  // namespace deskrelay::helpdesk::testing

#endif  // DESKRELAY_HELPDESK_TESTING_WHOLE_BODY_H_
