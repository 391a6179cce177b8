// The JSON-RPC envelope and the handling of one request line.
#ifndef DESKRELAY_PROTOCOL_RPC_H_
#define DESKRELAY_PROTOCOL_RPC_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace deskrelay::protocol {

class Dispatcher;

// serverInfo.version in the initialize result, and `deskrelay --version`.
inline constexpr std::string_view kServerName = "deskrelay";
inline constexpr std::string_view kServerVersion = "1.0.0";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

inline constexpr int64_t kMethodNotFound = -32601;

// One decoded request line. `id` and `params` are raw JSON text exactly as
// the line holds them, or absent when the member is missing (null is present).
struct JSONRPCRequest {
  std::string jsonrpc;
  std::optional<std::string> id;
  std::string method;
  std::optional<std::string> params;
};

// Decodes one (already trimmed) line. Nothing when the line is not exactly
// one JSON object (or null), or when "jsonrpc" or "method" is not a text.
std::optional<JSONRPCRequest> decodeRequest(std::string_view text);
// The same on a parsed value: false when a member misfits (what was bound
// before and after it stays in `req`).
bool bindRequest(json::Value root, JSONRPCRequest& req);

// Where response lines go. `line` is one whole line ending in "\n".
// flush() comes before a step that may take long (a tool call): an output
// that holds lines back writes them then.
class Output {
 public:
  virtual ~Output() = default;
  virtual void writeLine(std::string_view line) = 0;
  virtual void flush() {}
};

// Collects the response line (the handlers write at most one per request).
class StringOutput : public Output {
 public:
  void writeLine(std::string_view line) override { text.append(line); wrote = true; }
  std::string text;
  bool wrote = false;
};

// The whole response line, "\n" included (or, without `lineFeed`, the
// response object alone). An absent id, and only that, leaves out "id".
std::string encodeResponse(const std::optional<std::string>& id, const json::Data& result,
                           bool lineFeed = true);
// The same with the result already encoded.
std::string encodeEncodedResponse(const std::optional<std::string>& id, std::string_view result,
                                  bool lineFeed = true);
// An error response; `data`, when given, is the error's "data" member.
std::string encodeError(const std::optional<std::string>& id, int64_t code, std::string_view msg,
                        bool lineFeed = true, const json::Data* data = nullptr);

void sendResponse(Output& w, const std::optional<std::string>& id, const json::Data& result);
void sendError(Output& w, const std::optional<std::string>& id, int64_t code, std::string_view msg);

// The initialize result for `version`, and the line protocol's fixed one.
json::Data initializeResultFor(std::string_view version);
const json::Data& initializeResult();
void handleInitialize(const std::optional<std::string>& id, Output& w);

// The versions the line protocol offers: 2024-11-05 alone.
struct Offer;
const Offer& lineOffer();

// Runs one tools/call to the end and gives its tool result (an object);
// `params` is the request's raw JSON text, or absent. The layer that knows
// the tools supplies it, so the protocol side never sees a tool.
using ToolRunner = std::function<json::Data(const std::optional<std::string>& params)>;

// Handles one input line (with or without its line feed) to the end: trim
// (text::trimSpace: the byte-order mark stays), dispatch, tool call. Writes
// at most one line to `w`. `dispatcher` is one made with lineOffer() over
// the tools' catalogue.
void handleLine(std::string_view line, const Dispatcher& dispatcher, const ToolRunner& run, Output& w);
// The same with a dispatcher of its own over `catalogue` (the tools/list
// result).
void handleLine(std::string_view line, const json::Data& catalogue, const ToolRunner& run, Output& w);

// The same, giving the response line ("\n" included), or nothing.
std::optional<std::string> handleLine(std::string_view line, const json::Data& catalogue,
                                      const ToolRunner& run);

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_RPC_H_
