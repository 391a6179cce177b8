// The generic tools/call: decoding, lookup, the boundary nothing is thrown
// across, and the tool result's shape.
#include "tools/call.h"

#include <array>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "tools/arguments.h"

namespace deskrelay::tools {

ToolCallParams decodeToolCallParams(const std::optional<std::string>& params) {
  ToolCallParams p;
  // The fields refer to members of p, and the temporary array lives until the end of this
  // statement, which is as long as bindArguments needs it.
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
  // Pushed by move because the elements of an initializer list are const and would have to be
  // copied, text included.
  content.push_back(std::move(item));
  json::Data result = json::Data::object();
  result.set("content", json::Data::array(std::move(content)));
  if (isError) result.set("isError", json::Data(true));
  return result;
}

// The handler for bad_alloc must stay ahead of the one for std::exception, its base class, or it
// would never be reached. The last one takes thrown values of other types, such as an int.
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

json::Data callTool(const Registry& registry, const std::optional<std::string>& params,
                    helpdesk::Connector& connector) {
  ToolCallParams p = decodeToolCallParams(params);
  const Tool* tool = registry.find(p.name);
  // Params that are malformed, absent or not an object also end here when no tool has an empty
  // name: decoding leaves the name empty, and the text reads "Tool '' não encontrada".
  if (!tool) return toolResult("Tool '" + p.name + "' não encontrada", true);
  if (!tool->run) return toolResult("ferramenta não configurada", true);
  // Capturing by reference is fine because guarded runs the lambda before it returns.
  ToolOutcome r = guarded([&] { return tool->run(p.arguments, connector); });
  if (!r) return toolResult(r.error(), true);
  return toolResult(std::move(*r), false);
}

protocol::ToolRunner runnerFor(const Registry& registry, helpdesk::Connector& connector) {
  return [&registry, &connector](const std::optional<std::string>& params) {
    return callTool(registry, params, connector);
  };
}

}  // namespace deskrelay::tools
