// The tool registry and the tools/call dispatcher. Tools are values that each
// tool folder exports and main.cpp registers; this file knows none of them.
// The registry is filled before serving and only read afterwards, so any
// number of threads may read it at once.
#ifndef DESKRELAY_PROTOCOL_REGISTRY_H_
#define DESKRELAY_PROTOCOL_REGISTRY_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/connector.h"
#include "protocol/json.h"
#include "protocol/rpc.h"

namespace deskrelay::protocol {

// The tool's Markdown, or the whole error text the dispatcher shows.
using ToolOutcome = std::expected<std::string, std::string>;

struct Tool {
  using Run = std::function<ToolOutcome(const std::optional<std::string>& arguments,
                                        helpdesk::Connector& connector)>;
  std::string name;
  std::string title;        // shown only in the catalogue with HTTP hints
  std::string summary;      // one English line for `deskrelay --help`
  std::string description;
  std::string inputSchema;  // JSON text of the schema object (see objectSchema)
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

// The decoded tools/call params: a member of the wrong type is skipped, and
// anything but an object leaves both empty.
struct ToolCallParams {
  std::string name;
  std::optional<std::string> arguments;  // raw JSON text, or absent
};
ToolCallParams decodeToolCallParams(const std::optional<std::string>& params);

// {"content":[{"text":text,"type":"text"}]} plus "isError":true on failure.
json::Data toolResult(std::string text, bool isError);

// Runs `body`; anything it throws becomes its error text ("out of memory"
// for an allocation failure), so no throw crosses the tool boundary.
ToolOutcome guarded(const std::function<ToolOutcome()>& body);

// Runs one tools/call (params: raw JSON text, or absent) to the end and gives
// its tool result. Nothing a tool throws gets past it.
json::Data callTool(const Registry& registry, const std::optional<std::string>& params,
                    helpdesk::Connector& connector);

void handleToolsList(const std::optional<std::string>& id, Output& w, const Registry& registry);
void handleToolCall(const std::optional<std::string>& id, const std::optional<std::string>& params,
                    Output& w, const Registry& registry, helpdesk::Connector& connector);

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_REGISTRY_H_
