// The registry's catalogues and the generic tools/call dispatcher.
#include "protocol/registry.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "protocol/tool_support.h"

namespace deskrelay::protocol {

namespace {

// The order of the members here does not matter, as Data sorts them by name. The schema goes in as
// raw JSON, so it appears as an object and not as a quoted string.
json::Data catalogueEntry(const Tool& t, CatalogueStyle style) {
  json::Data entry = json::Data::object({{"description", json::Data(t.description)},
                                         {"inputSchema", json::Data::raw(t.inputSchema)},
                                         {"name", json::Data(t.name)}});
  if (style == CatalogueStyle::HttpHints) {
    entry.set("title", json::Data(t.title));
    // The same hints go out for every tool, so they hold only while each registered tool just
    // reads. A tool that changes data would need hints of its own in Tool.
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

// The starting value of both catalogues, so that tools/list has an answer, {"tools":[]}, before
// any add().
json::Data Registry::emptyCatalogue() { return buildCatalogue({}, CatalogueStyle::Plain); }

// Rebuilds both catalogues on each call. It may also move the tools in memory, which invalidates
// pointers from find(), so all calls belong before serving starts.
void Registry::add(Tool tool) {
  auto same = [&](const Tool& t) { return t.name == tool.name; };
  if (auto it = std::find_if(tools_.begin(), tools_.end(), same); it != tools_.end()) {
    *it = std::move(tool);
  } else {
    tools_.push_back(std::move(tool));
  }
  // Built here, not on first use, so that reading stays free of races.
  plain_ = buildCatalogue(tools_, CatalogueStyle::Plain);
  hints_ = buildCatalogue(tools_, CatalogueStyle::HttpHints);
}

// Compares names byte for byte, case included. The pointer is into tools_ and holds until the next
// add().
const Tool* Registry::find(std::string_view name) const {
  for (const Tool& t : tools_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const json::Data& Registry::catalogue(CatalogueStyle style) const {
  return style == CatalogueStyle::HttpHints ? hints_ : plain_;
}

// Without a usable name p.name stays empty, and callTool looks that up like any other name.
ToolCallParams decodeToolCallParams(const std::optional<std::string>& params) {
  ToolCallParams p;
  bindArguments(params, std::array{json::textField("name", p.name),
                                   json::rawField("arguments", p.arguments)});
  return p;
}

// Built by moves: a ticket's Markdown can be hundreds of megabytes, and
// every copy of it would be held at once.
json::Data toolResult(std::string text, bool isError) {
  json::Data item = json::Data::object();
  item.set("text", json::Data(std::move(text)));
  item.set("type", json::Data("text"));
  std::vector<json::Data> content;
  // push_back moves the item in; an initializer list would copy it, text and all.
  content.push_back(std::move(item));
  json::Data result = json::Data::object();
  result.set("content", json::Data::array(std::move(content)));
  // Success leaves the member out instead of writing false.
  if (isError) result.set("isError", json::Data(true));
  return result;
}

// bad_alloc is itself a std::exception, so its handler must come first, or the caller would see
// the library's what() text instead. The last handler takes thrown values of other types.
ToolOutcome guarded(const std::function<ToolOutcome()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("erro desconhecido"));
  }
}

// Each failure, an unknown name included, comes back as a tool result with isError, not as a
// JSON-RPC error.
json::Data callTool(const Registry& registry, const std::optional<std::string>& params,
                    helpdesk::Connector& connector) {
  ToolCallParams p = decodeToolCallParams(params);
  const Tool* tool = registry.find(p.name);
  if (!tool) return toolResult("Tool '" + p.name + "' não encontrada", true);
  // Calling an empty std::function would throw bad_function_call; this gives a clearer text.
  if (!tool->run) return toolResult("ferramenta não configurada", true);
  // Capturing by reference is enough, since guarded runs the body before it returns.
  ToolOutcome r = guarded([&] { return tool->run(p.arguments, connector); });
  if (!r) return toolResult(r.error(), true);
  // Moves the text out of r, which is not used again.
  return toolResult(std::move(*r), false);
}

// Uses the default style, so the entries carry no title or annotations.
void handleToolsList(const std::optional<std::string>& id, Output& w, const Registry& registry) {
  sendResponse(w, id, registry.catalogue());
}

// The answer is sent only once the tool has run to its end.
void handleToolCall(const std::optional<std::string>& id, const std::optional<std::string>& params,
                    Output& w, const Registry& registry, helpdesk::Connector& connector) {
  sendResponse(w, id, callTool(registry, params, connector));
}

}  // namespace deskrelay::protocol
