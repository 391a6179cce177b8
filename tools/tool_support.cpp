// Argument binding, schema text and error prefixes for tool registrations.
#include "tools/tool_support.h"

#include <exception>
#include <new>
#include <vector>

#include "tools/call.h"

namespace deskrelay::tools {

// Absent or unparsable arguments return early and leave the fields as the caller set them, so
// defaults must be in place beforehand. The result of bindFields is dropped, so a caller never
// learns that a member was skipped.
void bindArguments(const std::optional<std::string>& arguments, std::span<const json::Field> fields) {
  if (!arguments) return;
  auto doc = json::Document::parse(*arguments);
  if (!doc) return;
  (void)json::bindFields(doc->root(), fields);
}

std::string objectSchema(std::initializer_list<SchemaProperty> properties,
                         std::initializer_list<std::string_view> required) {
  json::Data props = json::Data::object();
  for (const SchemaProperty& p : properties) {
    props.set(p.name, json::Data::object({{"description", json::Data(p.description)},
                                          {"type", json::Data(p.type)}}));
  }
  json::Data schema = json::Data::object({{"properties", std::move(props)},
                                          {"type", json::Data("object")}});
  // An empty list adds no "required" member at all, rather than an empty array.
  if (required.size() > 0) {
    std::vector<json::Data> names;
    for (std::string_view r : required) names.emplace_back(r);
    schema.set("required", json::Data::array(std::move(names)));
  }
  return schema.encode();
}

// guarded turns a throw into an error result, so one check here covers both kinds of failure; a
// success is returned unchanged.
ToolOutcome withErrorPrefix(std::string_view prefix, const std::function<ToolOutcome()>& body) {
  ToolOutcome r = guarded(body);
  if (!r) return std::unexpected(std::string(prefix) + r.error());
  return r;
}

}  // namespace deskrelay::tools
