// The tool registry: tools are values that each tool folder exports and the
// app registers; this file knows none of them. The registry is filled before
// serving and only read afterwards, so any number of threads may read it at
// once.
#ifndef DESKRELAY_TOOLS_REGISTRY_H_
#define DESKRELAY_TOOLS_REGISTRY_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/connector.h"
#include "protocol/json.h"

namespace deskrelay::tools {

namespace json = protocol::json;

// The tool's Markdown, or the whole error text the caller is shown.
using ToolOutcome = std::expected<std::string, std::string>;

struct Tool {
  using Run = std::function<ToolOutcome(const std::optional<std::string>& arguments,
                                        helpdesk::Connector& connector)>;
  std::string name;
  std::string title;        // shown only in the catalogue with HTTP hints
  std::string summary;      // one English line for `deskrelay --help`
  std::string description;
  std::string inputSchema;  // JSON text of the schema object
  // Decodes `arguments` (raw JSON text, or absent) and runs the tool to the end.
  Run run;
};

enum class CatalogueStyle {
  Plain,      // name, description, inputSchema: the stdio catalogue
  HttpHints,  // also title and the read-only annotations
};

class Registry {
 public:
  // Tools keep the order they were added in; a name added again replaces the
  // earlier tool in its place.
  void add(Tool tool);
  const Tool* find(std::string_view name) const;
  const std::vector<Tool>& tools() const { return tools_; }
  // The tools/list result, {"tools":[...]}.
  const json::Data& catalogue(CatalogueStyle style = CatalogueStyle::Plain) const;

 private:
  std::vector<Tool> tools_;
  json::Data plain_ = emptyCatalogue();
  json::Data hints_ = emptyCatalogue();
  static json::Data emptyCatalogue();
};

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_REGISTRY_H_
