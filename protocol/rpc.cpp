// The JSON-RPC envelope: decoding a request line, writing answers, and the
// method dispatch of one line.
#include "protocol/rpc.h"

#include <array>

#include "protocol/dispatcher.h"
#include "text/space.h"

namespace deskrelay::protocol {

namespace {

// Leaves the object open: the caller adds its result or error member and then closes it with
// appendEnd. The id is raw JSON text, so a string id already carries its own quotes. Text that is
// present but empty is treated like an absent id, since writing it would give `"id":` with no
// value behind it.
void appendEnvelopeStart(std::string& out, const std::optional<std::string>& id) {
  out.append(R"({"jsonrpc":"2.0")");
  if (id && !id->empty()) {
    out.append(R"(,"id":)");
    json::appendCompactRaw(out, *id);
  }
}

void appendEnd(std::string& out, bool lineFeed) {
  out.push_back('}');
  if (lineFeed) out.push_back('\n');
}

}  // namespace

bool bindRequest(json::Value root, JSONRPCRequest& req) {
  // Raw fields keep the client's spelling, so an id of 1.0 can go back as 1.0 and not as 1.
  const std::array<json::Field, 4> fields = {
      json::textField("jsonrpc", req.jsonrpc),
      json::rawField("id", req.id),
      json::textField("method", req.method),
      json::rawField("params", req.params),
  };
  return json::bindFields(root, fields);
}

std::optional<JSONRPCRequest> decodeRequest(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  JSONRPCRequest req;
  // A misfit drops the partly filled request, so callers get a fully bound one or nothing.
  if (!bindRequest(doc->root(), req)) return std::nullopt;
  return req;
}

std::string encodeResponse(const std::optional<std::string>& id, const json::Data& result,
                           bool lineFeed) {
  std::string out;
  out.reserve(64);
  appendEnvelopeStart(out, id);
  out.append(R"(,"result":)");
  result.appendTo(out);
  appendEnd(out, lineFeed);
  return out;
}

std::string encodeEncodedResponse(const std::optional<std::string>& id, std::string_view result,
                                  bool lineFeed) {
  std::string out;
  // A size estimate, not a limit: the fixed text with its line feed takes 28 bytes and `,"id":`
  // another 6, which leaves 14 for the id before the string has to grow.
  out.reserve(48 + result.size());
  appendEnvelopeStart(out, id);
  out.append(R"(,"result":)");
  // Copied in unchecked, so `result` must be one complete JSON value without line breaks, or the
  // answer would no longer be one line.
  out.append(result);
  appendEnd(out, lineFeed);
  return out;
}

std::string encodeError(const std::optional<std::string>& id, int64_t code, std::string_view msg,
                        bool lineFeed, const json::Data* data) {
  std::string out;
  out.reserve(96 + msg.size());
  appendEnvelopeStart(out, id);
  out.append(R"(,"error":{"code":)");
  out.append(std::to_string(code));
  if (data != nullptr) {
    out.append(R"(,"data":)");
    data->appendTo(out);
  }
  out.append(R"(,"message":)");
  json::appendText(out, msg);
  // Closes the error object; appendEnd then closes the envelope around it.
  out.push_back('}');
  appendEnd(out, lineFeed);
  return out;
}

void sendResponse(Output& w, const std::optional<std::string>& id, const json::Data& result) {
  w.writeLine(encodeResponse(id, result));
}

void sendError(Output& w, const std::optional<std::string>& id, int64_t code, std::string_view msg) {
  w.writeLine(encodeError(id, code, msg));
}

json::Data initializeResultFor(std::string_view version) {
  return json::Data::object({
      {"capabilities", json::Data::object({{"tools", json::Data::object()}})},
      {"protocolVersion", json::Data(version)},
      {"serverInfo", json::Data::object({{"name", json::Data(kServerName)},
                                         {"version", json::Data(kServerVersion)}})},
  });
}

const json::Data& initializeResult() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const json::Data result = initializeResultFor(kProtocolVersion);
  return result;
}

void handleInitialize(const std::optional<std::string>& id, Output& w) {
  sendResponse(w, id, initializeResult());
}

const Offer& lineOffer() {
  // Static storage keeps the array alive as long as `offer`, whether Offer copies the versions or
  // only points at them.
  static constexpr std::array<std::string_view, 1> versions = {kProtocolVersion};
  static const Offer offer = [] {
    Offer o;
    o.versions = versions;
    o.lineFeed = true;
    return o;
  }();
  return offer;
}

void handleLine(std::string_view line, const Dispatcher& dispatcher, const ToolRunner& run, Output& w) {
  // Unicode White_Space around the message goes, the byte-order mark stays.
  const std::string_view message = text::trimSpace(line);
  if (message.empty()) return;
  Outcome o = dispatcher.dispatch(message, nullptr);
  switch (o.kind) {
    case Outcome::Kind::Answer:
      w.writeLine(o.body);
      return;
    case Outcome::Kind::Call:
      w.flush();  // nothing answered waits behind the call
      // The runner finishes before anything is written, and `o.call` turns its result into the
      // line. An outcome of kind Call therefore has to carry a call.
      w.writeLine(o.call->answer(run(o.call->params)));
      return;
    case Outcome::Kind::Accepted:
    case Outcome::Kind::Dropped:
      return;
  }
}

void handleLine(std::string_view line, const json::Data& catalogue, const ToolRunner& run, Output& w) {
  // Built anew for each line; a caller with many lines can keep one dispatcher and use the
  // overload above.
  const Dispatcher dispatcher(lineOffer(), catalogue);
  handleLine(line, dispatcher, run, w);
}

std::optional<std::string> handleLine(std::string_view line, const json::Data& catalogue,
                                      const ToolRunner& run) {
  StringOutput out;
  handleLine(line, catalogue, run, out);
  if (!out.wrote) return std::nullopt;
  // `text` is a member, so without the move it would be copied.
  return std::move(out.text);
}

}  // namespace deskrelay::protocol
