// The method tables of both eras and the rules that pick one.
#include "protocol/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "protocol/rpc.h"
#include "protocol/trace_context.h"

namespace deskrelay::protocol {

namespace {

const json::Data& serverInfo() {
  static const json::Data info = json::Data::object(
      {{"name", json::Data(kServerName)}, {"version", json::Data(kServerVersion)}});
  return info;
}

// What the stateless era adds to every result.
void markComplete(json::Data& result) {
  result.set("_meta", json::Data::object({{kMetaServerInfo, serverInfo()}}));
  result.set("resultType", json::Data("complete"));
}

// An object's members as text, without its braces.
std::string membersOf(const json::Data& object) {
  std::string s = object.encode();
  return s.substr(1, s.size() - 2);
}

// The members markComplete() sets, as text to close an encoded object with.
const std::string& completeMembers() {
  static const std::string text = [] {
    json::Data d = json::Data::object();
    markComplete(d);
    return membersOf(d);
  }();
  return text;
}

// `object`, encoded by our own writer (compact, its closing brace its last
// byte, "{}" its only form without members), with `members` added.
std::string withMembers(std::string_view object, std::string_view members) {
  std::string out(object.substr(0, object.size() - 1));
  if (object != "{}") out.push_back(',');
  out.append(members);
  out.push_back('}');
  return out;
}

// The last member named exactly `name`, or an invalid handle.
json::Value member(json::Value object, std::string_view name) {
  json::Value found;
  if (!object.valid() || !object.isObject()) return found;
  object.forEach([&](json::Value m) {
    if (m.name() == name) found = m;
  });
  return found;
}

// A reply may give back an id only when it is one: a text or a number.
std::optional<std::string> usableId(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return std::nullopt;
  const char c = raw->front();
  if (c == '"' || c == '-' || (c >= '0' && c <= '9')) return raw;
  return std::nullopt;
}

// tools/call's name, bound as the registry decodes it.
void bindToolName(json::Value params, std::string& name) {
  if (!params.valid()) return;
  const std::array fields{json::textField("name", name)};
  (void)json::bindFields(params, fields);
}

Outcome answer(std::string body, Fault fault = Fault::None) {
  Outcome o;
  o.kind = Outcome::Kind::Answer;
  o.fault = fault;
  o.body = std::move(body);
  return o;
}

}  // namespace

// --- DeferredCall ----------------------------------------------------------

std::string DeferredCall::answer(json::Data result) const {
  if (era_ == Era::Stateless) markComplete(result);
  return encodeResponse(id_, result, lineFeed_);
}

std::string DeferredCall::answer(std::string_view encodedResult) const {
  if (era_ != Era::Stateless || encodedResult.size() < 2 || encodedResult.back() != '}') {
    return encodeEncodedResponse(id_, encodedResult, lineFeed_);
  }
  // The result is an encoded object from our own writer: its closing brace
  // is its last byte, and "{}" is its only form without members. The era's
  // members go in before that brace, so the tool's text is copied once.
  std::string out = encodeEncodedResponse(id_, encodedResult.substr(0, encodedResult.size() - 1), false);
  out.pop_back();  // the envelope's brace
  if (encodedResult != "{}") out.push_back(',');
  out.append(completeMembers());
  out.append("}}");
  if (lineFeed_) out.push_back('\n');
  return out;
}

std::string DeferredCall::error(int64_t code, std::string_view message) const {
  return encodeError(id_, code, message, lineFeed_);
}

// --- Dispatcher ------------------------------------------------------------

struct Dispatcher::Request {
  JSONRPCRequest rpc;
  json::Value params;  // invalid when the message has none
};

Dispatcher::Dispatcher(Offer offer, const json::Data& catalogue) : offer_(offer), catalogue_(catalogue) {
  if (!offersStateless()) return;
  json::Data listMembers = json::Data::object(
      {{"ttlMs", json::Data(offer_.ttlMs)},
       {"cacheScope", json::Data(offer_.catalogueScope == CacheScope::Public ? "public" : "private")}});
  markComplete(listMembers);
  statelessCatalogue_ = withMembers(catalogue_.encode(), membersOf(listMembers));

  std::vector<json::Data> versions;
  for (std::string_view v : offer_.versions) versions.emplace_back(v);
  json::Data discover = json::Data::object({
      {"supportedVersions", json::Data::array(std::move(versions))},
      {"capabilities", json::Data::object({{"tools", json::Data::object()}})},
      {"ttlMs", json::Data(offer_.ttlMs)},
      // Nothing in it depends on the caller.
      {"cacheScope", json::Data("public")},
  });
  if (!offer_.instructions.empty()) discover.set("instructions", json::Data(offer_.instructions));
  markComplete(discover);
  discoverResult_ = discover.encode();
}

bool Dispatcher::offersStateless() const {
  return std::find(offer_.versions.begin(), offer_.versions.end(), kStatelessVersion) !=
         offer_.versions.end();
}

bool Dispatcher::offersNegotiated(std::string_view version) const {
  return version != kStatelessVersion &&
         std::find(offer_.versions.begin(), offer_.versions.end(), version) != offer_.versions.end();
}

std::string_view Dispatcher::negotiate(std::string_view requested) const {
  if (offersNegotiated(requested)) return requested;
  for (std::string_view v : offer_.versions) {
    if (v != kStatelessVersion) return v;
  }
  return requested;
}

std::string Dispatcher::errorResponse(const std::optional<std::string>& id, int64_t code,
                                      std::string_view message) const {
  return encodeError(id, code, message, offer_.lineFeed);
}

Outcome Dispatcher::dispatch(std::string_view message, const TransportHeaders* headers) const {
  auto malformed = [&](const std::optional<std::string>& id) {
    if (!offer_.strictEnvelope) return Outcome{};  // Dropped
    Outcome o = answer(errorResponse(usableId(id), kInvalidRequest,
                                     "Invalid Request: the body must be one JSON-RPC message"),
                       Fault::MalformedMessage);
    return o;
  };
  auto doc = json::Document::parse(message);
  if (!doc) return malformed(std::nullopt);
  const json::Value root = doc->root();
  if (offer_.strictEnvelope && !root.isObject()) return malformed(std::nullopt);

  Request r;
  const bool fits = bindRequest(root, r.rpc);
  if (!fits) return malformed(r.rpc.id);
  if (root.isObject()) {
    root.forEach([&](json::Value m) {
      if (json::nameMatches(m.name(), "params")) r.params = m;
    });
  }

  Outcome traced;
  const json::Value meta = member(r.params, "_meta");
  if (const json::Value tp = member(meta, "traceparent"); tp.valid() && tp.isString()) {
    if (auto id = traceIdOf(tp.text())) traced.traceId = std::move(*id);
  }
  auto finish = [&](Outcome o) {
    o.method = r.rpc.method;
    o.traceId = std::move(traced.traceId);
    if (o.call) o.tool = o.call->tool;
    return o;
  };

  if (offer_.strictEnvelope) {
    if (r.rpc.jsonrpc != "2.0") return finish(malformed(r.rpc.id));
    if (r.rpc.method.empty()) {
      // A message without a method is the client's answer to a request of ours.
      bool hasAnswer = false;
      root.forEach([&](json::Value v) {
        if (v.name() == "result" || v.name() == "error") hasAnswer = true;
      });
      if (!hasAnswer || !r.rpc.id) return finish(malformed(r.rpc.id));
      Outcome o;
      o.kind = Outcome::Kind::Accepted;
      return finish(std::move(o));
    }
    if (!r.rpc.id || r.rpc.method.starts_with("notifications/")) {
      Outcome o;
      o.kind = Outcome::Kind::Accepted;
      return finish(std::move(o));
    }
  }

  if (offersStateless()) {
    // Stateless when _meta names a version other than a negotiated one, or
    // the transport names the stateless one.
    const json::Value v = member(meta, kMetaProtocolVersion);
    const bool metaNegotiated = v.valid() && v.isString() && offersNegotiated(v.text());
    const bool headerStateless =
        headers != nullptr && headers->protocolVersion.value == kStatelessVersion;
    if ((v.valid() && !metaNegotiated) || headerStateless) return finish(stateless(r, headers));
  }
  return finish(negotiated(r, headers));
}

Outcome Dispatcher::negotiated(Request& r, const TransportHeaders* headers) const {
  const auto& id = r.rpc.id;
  const std::string& m = r.rpc.method;
  std::string_view version = negotiate("");
  if (headers != nullptr) {
    const TransportField& h = headers->protocolVersion;
    if (h.malformed || (h.value && !offersNegotiated(*h.value))) {
      return answer(errorResponse(id, kInvalidRequest, "Bad Request: unsupported MCP-Protocol-Version"),
                    Fault::UnsupportedVersion);
    }
    version = h.value ? *h.value : negotiate(kAssumedHttpVersion);
  }
  Outcome o;
  if (m == "initialize") {
    std::string_view requested;
    if (const json::Value p = member(r.params, "protocolVersion"); p.valid() && p.isString()) {
      requested = p.text();
    }
    o = answer(encodeResponse(id, initializeResultFor(negotiate(requested)), offer_.lineFeed));
  } else if (m == "notifications/initialized") {
    // A notification: never answered, even when it carries an id.
    o.kind = Outcome::Kind::Accepted;
  } else if (m == "tools/list") {
    o = answer(encodeResponse(id, catalogue_, offer_.lineFeed));
  } else if (m == "tools/call") {
    o.kind = Outcome::Kind::Call;
    o.call.emplace(id, Era::Negotiated, offer_.lineFeed);
    o.call->params = std::move(r.rpc.params);
    bindToolName(r.params, o.call->tool);
  } else if (m == "ping") {
    static const json::Data empty = json::Data::object();
    o = answer(encodeResponse(id, empty, offer_.lineFeed));
  } else if (id) {
    o = answer(errorResponse(id, kMethodNotFound, "Method not found: " + m));
  } else {
    o.kind = Outcome::Kind::Accepted;
  }
  o.era = Era::Negotiated;
  o.version = std::string(version);
  return o;
}

Outcome Dispatcher::stateless(Request& r, const TransportHeaders* headers) const {
  const auto& id = r.rpc.id;
  const std::string& m = r.rpc.method;
  auto fail = [&](Fault fault, int64_t code, std::string_view msg, const json::Data* data = nullptr) {
    Outcome o = answer(encodeError(id, code, msg, offer_.lineFeed, data), fault);
    o.era = Era::Stateless;
    return o;
  };

  const json::Value meta = member(r.params, "_meta");
  const json::Value version = member(meta, kMetaProtocolVersion);
  const json::Value caps = member(meta, kMetaClientCapabilities);
  if (!version.valid() || !version.isString() || !caps.valid() || !caps.isObject()) {
    return fail(Fault::MalformedMeta, kInvalidParams,
                "Invalid params: _meta must carry io.modelcontextprotocol/protocolVersion and "
                "io.modelcontextprotocol/clientCapabilities");
  }
  const std::string_view requested = version.text();
  auto mismatch = [&](std::string_view what) {
    return fail(Fault::HeaderMismatch, kHeaderMismatch, "Header mismatch: " + std::string(what));
  };
  // The header first: a proxy may have routed on it, whatever _meta says.
  if (headers != nullptr) {
    const TransportField& hv = headers->protocolVersion;
    if (hv.malformed || !hv.value) return mismatch("the MCP-Protocol-Version header is required");
    if (*hv.value != requested) {
      return mismatch("MCP-Protocol-Version does not match the _meta protocol version");
    }
  }
  if (requested != kStatelessVersion) {
    std::vector<json::Data> supported;
    for (std::string_view v : offer_.versions) supported.emplace_back(v);
    const json::Data data = json::Data::object({{"supported", json::Data::array(std::move(supported))},
                                                {"requested", json::Data(requested)}});
    return fail(Fault::UnsupportedVersion, kUnsupportedProtocolVersion, "Unsupported protocol version",
                &data);
  }

  std::string tool;
  if (m == "tools/call") bindToolName(r.params, tool);

  if (headers != nullptr) {
    const TransportField& hm = headers->method;
    if (hm.malformed || !hm.value) return mismatch("the Mcp-Method header is required");
    if (*hm.value != m) return mismatch("Mcp-Method does not match the body's method");
    // The methods that name their object in Mcp-Name, and where the body has it.
    std::optional<std::string> bodyName;
    if (m == "tools/call") {
      bodyName = tool;
    } else if (m == "prompts/get" || m == "resources/read") {
      const json::Value n = member(r.params, m == "prompts/get" ? "name" : "uri");
      bodyName = std::string(n.valid() && n.isString() ? n.text() : "");
    }
    const TransportField& hn = headers->name;
    if (bodyName) {
      if (hn.malformed || !hn.value) return mismatch("the Mcp-Name header is required");
      if (*hn.value != *bodyName) return mismatch("Mcp-Name does not match the body's name");
    }
  }

  Outcome o;
  if (m == "server/discover") {
    o = answer(encodeEncodedResponse(id, discoverResult_, offer_.lineFeed));
  } else if (m == "tools/list") {
    o = answer(encodeEncodedResponse(id, statelessCatalogue_, offer_.lineFeed));
  } else if (m == "tools/call") {
    o.kind = Outcome::Kind::Call;
    o.call.emplace(id, Era::Stateless, offer_.lineFeed);
    o.call->params = std::move(r.rpc.params);
    o.call->tool = std::move(tool);
  } else {
    // Removed by this revision (initialize, ping, logging/setLevel, ...) or
    // never part of it.
    return fail(Fault::MethodNotFound, kMethodNotFound, "Method not found: " + m);
  }
  o.era = Era::Stateless;
  o.version = std::string(kStatelessVersion);
  return o;
}

}  // namespace deskrelay::protocol
