// One tools/call run to the end against the registry: the params decoded,
// the tool found by name, whatever it throws turned into its error text, and
// the answer shaped as a tool result. Also the runner the protocol side takes
// for its line loop, so protocol/ never sees a tool.
#ifndef DESKRELAY_TOOLS_CALL_H_
#define DESKRELAY_TOOLS_CALL_H_

#include <functional>
#include <optional>
#include <string>

#include "helpdesk/connector.h"
#include "protocol/json.h"
#include "protocol/rpc.h"
#include "tools/registry.h"

namespace deskrelay::tools {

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

// callTool over `registry` and `connector`, as the line loop runs a call.
// Both must outlive the runner.
protocol::ToolRunner runnerFor(const Registry& registry, helpdesk::Connector& connector);

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_CALL_H_
