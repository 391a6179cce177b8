// The tool catalogue and the tools/call dispatcher.
#ifndef DESKRELAY_PROTOCOL_TOOLS_H_
#define DESKRELAY_PROTOCOL_TOOLS_H_

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/rpc.h"
#include "protocol/tool_args.h"
#include "protocol/tool_seam.h"

namespace deskrelay::protocol {

struct ToolCallParams {
  std::string Name;
  std::optional<std::string> Arguments;  // raw JSON text, or absent
};

// Lenient decoding: a member of the wrong type is skipped, and
// anything but an object (absent, null, a text...) leaves every field empty.
ToolCallParams decodeToolCallParams(const std::optional<std::string>& params);
GetChamadoArgs decodeGetChamadoArgs(const std::optional<std::string>& arguments);
PesquisaChamadosArgs decodePesquisaChamadosArgs(const std::optional<std::string>& arguments);
ChargeabilityArgs decodeChargeabilityArgs(const std::optional<std::string>& arguments);

// {"content":[{"text":text,"type":"text"}]} plus "isError":true on failure.
json::Data toolResult(std::string_view text, bool isError);

// The fixed "tools/list" result: {"tools":[...three tools...]}.
const json::Data& catalogue();

// Runs one tools/call to the end and gives its tool result.
json::Data callTool(const std::optional<std::string>& params, const ToolSeam& tools);

void handleToolsList(const std::optional<std::string>& id, Output& w);
void handleToolCall(const std::optional<std::string>& id, const std::optional<std::string>& params,
                    Output& w, const ToolSeam& tools);

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_TOOLS_H_
