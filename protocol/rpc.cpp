// The JSON-RPC envelope: decoding a request line, writing answers, and the
// method dispatch of one line.
#include "protocol/rpc.h"

#include <array>

#include "protocol/registry.h"
#include "text/space.h"

namespace deskrelay::protocol {

namespace {

void appendEnvelopeStart(std::string& out, const std::optional<std::string>& id) {
  out.append(R"({"jsonrpc":"2.0")");
  if (id && !id->empty()) {
    out.append(R"(,"id":)");
    json::appendCompactRaw(out, *id);
  }
}

}  // namespace

std::optional<JSONRPCRequest> decodeRequest(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  JSONRPCRequest req;
  const std::array<json::Field, 4> fields = {
      json::textField("jsonrpc", req.JSONRPC),
      json::rawField("id", req.ID),
      json::textField("method", req.Method),
      json::rawField("params", req.Params),
  };
  if (!json::bindFields(doc->root(), fields)) return std::nullopt;
  return req;
}

std::string encodeResponse(const std::optional<std::string>& id, const json::Data& result) {
  std::string out;
  out.reserve(64);
  appendEnvelopeStart(out, id);
  out.append(R"(,"result":)");
  result.appendTo(out);
  out.append("}\n");
  return out;
}

std::string encodeError(const std::optional<std::string>& id, int64_t code, std::string_view msg) {
  std::string out;
  out.reserve(96 + msg.size());
  appendEnvelopeStart(out, id);
  out.append(R"(,"error":{"code":)");
  out.append(std::to_string(code));
  out.append(R"(,"message":)");
  json::appendText(out, msg);
  out.append("}}\n");
  return out;
}

void sendResponse(Output& w, const std::optional<std::string>& id, const json::Data& result) {
  w.writeLine(encodeResponse(id, result));
}

void sendError(Output& w, const std::optional<std::string>& id, int64_t code, std::string_view msg) {
  w.writeLine(encodeError(id, code, msg));
}

const json::Data& initializeResult() {
  static const json::Data result = json::Data::object({
      {"capabilities", json::Data::object({{"tools", json::Data::object()}})},
      {"protocolVersion", json::Data(kProtocolVersion)},
      {"serverInfo", json::Data::object({{"name", json::Data(kServerName)},
                                         {"version", json::Data(kServerVersion)}})},
  });
  return result;
}

void handleInitialize(const std::optional<std::string>& id, Output& w) {
  sendResponse(w, id, initializeResult());
}

void handleLine(std::string_view line, const Registry& registry, helpdesk::Connector& connector,
                Output& w) {
  // Unicode White_Space around the message goes, the byte-order mark stays.
  const std::string_view message = text::trimSpace(line);
  if (message.empty()) return;
  auto req = decodeRequest(message);
  if (!req) return;
  const std::string& m = req->Method;
  if (m == "initialize") {
    handleInitialize(req->ID, w);
  } else if (m == "notifications/initialized") {
    // A notification: never answered, even when it carries an id.
  } else if (m == "tools/list") {
    handleToolsList(req->ID, w, registry);
  } else if (m == "tools/call") {
    w.flush();  // nothing answered waits behind the call
    handleToolCall(req->ID, req->Params, w, registry, connector);
  } else if (m == "ping") {
    static const json::Data empty = json::Data::object();
    sendResponse(w, req->ID, empty);
  } else if (req->ID) {
    sendError(w, req->ID, kMethodNotFound, "Method not found: " + m);
  }
}

std::optional<std::string> handleLine(std::string_view line, const Registry& registry,
                                      helpdesk::Connector& connector) {
  StringOutput out;
  handleLine(line, registry, connector, out);
  if (!out.wrote) return std::nullopt;
  return std::move(out.text);
}

}  // namespace deskrelay::protocol
