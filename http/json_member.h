// Exact member lookup for documents whose names are case-sensitive (JOSE,
// OAuth metadata), unlike the case-folding binder of the JSON reader. A name
// written twice is ambiguous, and ambiguity is refused rather than resolved.
#ifndef DESKRELAY_HTTP_JSON_MEMBER_H_
#define DESKRELAY_HTTP_JSON_MEMBER_H_

#include <algorithm>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace deskrelay::http {

struct Member {
  protocol::json::Value value;  // invalid when absent or duplicated
  bool duplicated = false;
};

// `object`'s member named exactly `name`.
inline Member member(protocol::json::Value object, std::string_view name) {
  Member m;
  if (!object.valid() || !object.isObject()) return m;
  for (auto c = object.first(); c.valid(); c = c.next()) {
    if (c.name() != name) continue;
    if (m.value.valid()) return Member{{}, true};
    m.value = c;
  }
  return m;
}

// Whether any name occurs twice among `object`'s members.
inline bool hasDuplicateNames(protocol::json::Value object) {
  std::vector<std::string_view> names;
  names.reserve(object.size());
  for (auto c = object.first(); c.valid(); c = c.next()) names.push_back(c.name());
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_JSON_MEMBER_H_
