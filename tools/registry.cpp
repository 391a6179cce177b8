// The registry's two catalogues, built as tools are added.
#include "tools/registry.h"

#include <algorithm>
#include <utility>

namespace deskrelay::tools {

namespace {

// The schema is already JSON text, so it goes in raw; as a plain string it would come out quoted
// instead of as an object.
json::Data catalogueEntry(const Tool& t, CatalogueStyle style) {
  json::Data entry = json::Data::object({{"description", json::Data(t.description)},
                                         {"inputSchema", json::Data::raw(t.inputSchema)},
                                         {"name", json::Data(t.name)}});
  // These annotations are constants, not read from the tool, so they hold only while each
  // registered tool just reads.
  if (style == CatalogueStyle::HttpHints) {
    entry.set("title", json::Data(t.title));
    entry.set("annotations", json::Data::object({{"readOnlyHint", json::Data(true)},
                                                 {"destructiveHint", json::Data(false)},
                                                 {"idempotentHint", json::Data(true)},
                                                 {"openWorldHint", json::Data(false)}}));
  }
  return entry;
}

json::Data buildCatalogue(const std::vector<Tool>& tools, CatalogueStyle style) {
  json::Data list = json::Data::array();
  for (const Tool& t : tools) list.push(catalogueEntry(t, style));
  return json::Data::object({{"tools", std::move(list)}});
}

}  // namespace

// Initial value of both catalogue members, so a registry with no tools still answers {"tools":[]}.
json::Data Registry::emptyCatalogue() { return buildCatalogue({}, CatalogueStyle::Plain); }

void Registry::add(Tool tool) {
  auto same = [&](const Tool& t) { return t.name == tool.name; };
  // Replacing in the slot keeps the tool's position, while push_back may reallocate and leave
  // pointers from find dangling.
  if (auto it = std::find_if(tools_.begin(), tools_.end(), same); it != tools_.end()) {
    *it = std::move(tool);
  } else {
    tools_.push_back(std::move(tool));
  }
  // Built here, not on first use, so that reading stays free of races.
  plain_ = buildCatalogue(tools_, CatalogueStyle::Plain);
  // Both styles are rebuilt in full on each add: registering three tools builds 1+2+3 entries per
  // style.
  hints_ = buildCatalogue(tools_, CatalogueStyle::HttpHints);
}

// Exact, case-sensitive match; gives null for an unknown name, and otherwise a pointer into tools_
// that the next add may invalidate.
const Tool* Registry::find(std::string_view name) const {
  for (const Tool& t : tools_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const json::Data& Registry::catalogue(CatalogueStyle style) const {
  return style == CatalogueStyle::HttpHints ? hints_ : plain_;
}

}  // namespace deskrelay::tools
