// The JSON-RPC envelope: decoding a request line, writing answers, and the
// method dispatch of one line.
#include "protocol/rpc.h"

#include <array>

#include "protocol/registry.h"

namespace deskrelay::protocol {

namespace {

// Length of the Unicode White_Space character at the start of `s`, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80 || s.size() < 2) return 0;
  if (c == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (s.size() < 3) return 0;
  unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (c1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
    }
    return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// Length of the Unicode White_Space character at the end of `s`, or 0.
size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
  // Every non-ASCII white space character is two or three bytes long.
  for (size_t len : {size_t{2}, size_t{3}}) {
    if (s.size() >= len && leadingSpace(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

void appendEnvelopeStart(std::string& out, const std::optional<std::string>& id) {
  out.append(R"({"jsonrpc":"2.0")");
  if (id && !id->empty()) {
    out.append(R"(,"id":)");
    json::appendCompactRaw(out, *id);
  }
}

}  // namespace

std::string_view trimSpace(std::string_view line) {
  while (size_t n = leadingSpace(line)) line.remove_prefix(n);
  while (size_t n = trailingSpace(line)) line.remove_suffix(n);
  return line;
}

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
  std::string_view text = trimSpace(line);
  if (text.empty()) return;
  auto req = decodeRequest(text);
  if (!req) return;
  const std::string& m = req->Method;
  if (m == "initialize") {
    handleInitialize(req->ID, w);
  } else if (m == "notifications/initialized") {
    // A notification: never answered, even when it carries an id.
  } else if (m == "tools/list") {
    handleToolsList(req->ID, w, registry);
  } else if (m == "tools/call") {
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
