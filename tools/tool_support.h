// What a tool's registration needs, none of it about any one tool: lenient
// argument binding, the input schema as JSON text, the call's help desk, and
// the error prefix a tool puts before its failures.
#ifndef DESKRELAY_TOOLS_TOOL_SUPPORT_H_
#define DESKRELAY_TOOLS_TOOL_SUPPORT_H_

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helpdesk/connector.h"
#include "protocol/json.h"
#include "tools/registry.h"

namespace deskrelay::tools {

// Binds `arguments` (absent, or raw JSON text) to `fields` leniently: a member
// of the wrong type is skipped, and anything but an object binds nothing.
void bindArguments(const std::optional<std::string>& arguments, std::span<const json::Field> fields);

struct SchemaProperty {
  std::string_view name;
  std::string_view type;  // "string", "integer"...
  std::string_view description;
};

// {"properties":{...},"required":[...],"type":"object"} as compact JSON text,
// members in the writer's order; "required" only when `required` is not empty.
std::string objectSchema(std::initializer_list<SchemaProperty> properties,
                         std::initializer_list<std::string_view> required = {});

// Runs `f` with the call's help desk, or gives the connector's error.
template <typename F>
ToolOutcome withHelpDesk(helpdesk::Connector& connector, F&& f) {
  auto hd = connector.helpDesk();
  if (!hd) return std::unexpected(hd.error());
  return f(*hd);
}

// Runs `body`; its error, or the text of what it throws, comes back behind
// `prefix` ("Erro ao ...: ").
ToolOutcome withErrorPrefix(std::string_view prefix, const std::function<ToolOutcome()>& body);

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_TOOL_SUPPORT_H_
