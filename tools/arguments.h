// A tool's arguments, written once as a table: each row an argument's name,
// its description, whether it is required, and the field of the tool's
// argument record it binds, whose type gives the JSON type (a std::string
// member is a "string", an int64_t member an "integer"). From the table come
// the input schema's text and the lenient binder.
#ifndef DESKRELAY_TOOLS_ARGUMENTS_H_
#define DESKRELAY_TOOLS_ARGUMENTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json.h"

namespace deskrelay::tools {

namespace json = protocol::json;

// Binds `arguments` (absent, or raw JSON text) to `fields` leniently: a member
// of the wrong type is skipped, and anything but an object binds nothing.
void bindArguments(const std::optional<std::string>& arguments, std::span<const json::Field> fields);

// A text the call cannot go without: `error` is the whole error text of a
// call where it binds to nothing (""), given before the help desk is asked.
struct Required {
  std::string_view error;
};

template <typename Args>
struct Argument {
  using Field = std::variant<std::string Args::*, int64_t Args::*>;

  Argument(std::string_view name, std::string Args::*field, std::string_view description)
      : name(name), description(description), field(field) {}
  Argument(std::string_view name, std::string Args::*field, std::string_view description, Required required)
      : name(name), description(description), field(field), required(required) {}
  Argument(std::string_view name, int64_t Args::*field, std::string_view description)
      : name(name), description(description), field(field) {}

  std::string_view name;  // lower-case ASCII; a member matches it without regard to case
  std::string_view description;
  Field field;
  std::optional<Required> required;  // texts only

  std::string_view type() const {
    return std::holds_alternative<std::string Args::*>(field) ? "string" : "integer";
  }
};

// A tool's rows, in any order: the schema lists them by name.
template <typename Args>
using ArgumentTable = std::vector<Argument<Args>>;

struct SchemaProperty {
  std::string_view name;
  std::string_view type;  // "string", "integer"...
  std::string_view description;
  bool required = false;
};

// {"properties":{...},"required":[...],"type":"object"} as compact JSON text,
// members in the writer's order; "required" (in the order given) only when
// a property is required.
std::string objectSchema(std::span<const SchemaProperty> properties);

// The input schema of `table`.
template <typename Args>
std::string inputSchema(const ArgumentTable<Args>& table) {
  std::vector<SchemaProperty> properties;
  for (const Argument<Args>& a : table) {
    properties.push_back({a.name, a.type(), a.description, a.required.has_value()});
  }
  return objectSchema(properties);
}

// The record `arguments` binds to by `table`: texts start empty and integers
// at 0, and what does not fit leaves them so.
template <typename Args>
Args bindArgs(const ArgumentTable<Args>& table, const std::optional<std::string>& arguments) {
  Args args{};
  std::vector<json::Field> fields;
  fields.reserve(table.size());
  for (const Argument<Args>& a : table) {
    if (auto text = std::get_if<std::string Args::*>(&a.field)) {
      fields.push_back(json::textField(a.name, args.**text));
    } else {
      fields.push_back(json::int64Field(a.name, args.*std::get<int64_t Args::*>(a.field)));
    }
  }
  bindArguments(arguments, fields);
  return args;
}

// The error of the first required argument in `table` that `args` holds
// nothing for, or nothing when none is missing.
template <typename Args>
std::optional<std::string_view> missingArgument(const ArgumentTable<Args>& table, const Args& args) {
  for (const Argument<Args>& a : table) {
    if (!a.required) continue;
    if (auto text = std::get_if<std::string Args::*>(&a.field); text && (args.**text).empty()) {
      return a.required->error;
    }
  }
  return std::nullopt;
}

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_ARGUMENTS_H_
