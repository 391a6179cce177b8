// Lenient binding and the schema's text.
#include "tools/arguments.h"

#include <utility>

namespace deskrelay::tools {

void bindArguments(const std::optional<std::string>& arguments, std::span<const json::Field> fields) {
  if (!arguments) return;
  // Text that is not valid JSON ends like an absent one: the fields keep the values they had, so a
  // caller sets its defaults before binding.
  auto doc = json::Document::parse(*arguments);
  if (!doc) return;
  (void)json::bindFields(doc->root(), fields);
}

std::string objectSchema(std::span<const SchemaProperty> properties) {
  json::Data props = json::Data::object();
  std::vector<json::Data> required;
  for (const SchemaProperty& p : properties) {
    props.set(p.name, json::Data::object({{"description", json::Data(p.description)},
                                          {"type", json::Data(p.type)}}));
    // A property does not say itself that it is required; JSON Schema lists such names beside
    // "properties", so they are collected here and attached after the loop.
    if (p.required) required.emplace_back(p.name);
  }
  json::Data schema = json::Data::object({{"properties", std::move(props)},
                                          {"type", json::Data("object")}});
  if (!required.empty()) schema.set("required", json::Data::array(std::move(required)));
  return schema.encode();
}

}  // namespace deskrelay::tools
