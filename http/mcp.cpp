#include "http/mcp.h"

#include <strings.h>

#include <algorithm>

namespace deskrelay::http {

namespace {

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// q=0, q=0.0, q=0.000 refuse a media range.
bool refusedByQuality(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    std::string_view p = trimOws(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || !(p[0] == 'q' || p[0] == 'Q') || p[1] != '=') continue;
    std::string_view q = trimOws(p.substr(2));
    if (q.empty() || q[0] != '0') return false;
    q.remove_prefix(1);
    if (q.starts_with('.')) q.remove_prefix(1);
    return std::all_of(q.begin(), q.end(), [](char c) { return c == '0'; });
  }
  return false;
}

std::string encodeLine(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

const std::string& initializeResultFor(std::string_view version) {
  static const auto encoded = [] {
    std::array<std::string, kProtocolVersions.size()> out;
    for (size_t i = 0; i < kProtocolVersions.size(); ++i) {
      out[i] = protocol::json::Data::object({
          {"capabilities",
           protocol::json::Data::object({{"tools", protocol::json::Data::object()}})},
          {"protocolVersion", protocol::json::Data(kProtocolVersions[i])},
          {"serverInfo",
           protocol::json::Data::object({{"name", protocol::json::Data(protocol::kServerName)},
                                         {"version", protocol::json::Data(protocol::kServerVersion)}})},
      }).encode();
    }
    return out;
  }();
  for (size_t i = 0; i < kProtocolVersions.size(); ++i) {
    if (kProtocolVersions[i] == version) return encoded[i];
  }
  return encoded[0];
}

}  // namespace

bool supportedVersion(std::string_view v) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), v) != kProtocolVersions.end();
}

std::string_view negotiateVersion(std::string_view requested) {
  return supportedVersion(requested) ? requested : kProtocolVersions[0];
}

bool acceptsJson(std::string_view accept) {
  while (true) {
    const size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    const size_t semi = range.find(';');
    const std::string_view type = trimOws(range.substr(0, semi));
    const std::string_view params = semi == std::string_view::npos ? "" : range.substr(semi + 1);
    if ((equalsNoCase(type, "application/json") || equalsNoCase(type, "application/*") ||
         type == "*/*") &&
        !refusedByQuality(params)) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

bool isJsonContentType(std::string_view contentType) {
  return equalsNoCase(trimOws(contentType.substr(0, contentType.find(';'))), "application/json");
}

Message classify(std::string_view body) {
  Message m;
  auto doc = protocol::json::Document::parse(body);
  if (!doc || !doc->root().isObject()) return m;
  auto rpc = protocol::decodeRequest(body);
  if (!rpc || rpc->JSONRPC != "2.0") return m;
  bool hasAnswer = false;
  doc->root().forEach([&](protocol::json::Value v) {
    if (v.name() == "result" || v.name() == "error") hasAnswer = true;
  });
  if (rpc->Method.empty()) {
    // A message with no method is the client's answer to a request of ours.
    if (hasAnswer && rpc->ID) m.kind = Message::Kind::Response;
    return m;
  }
  const bool notification = !rpc->ID || rpc->Method.starts_with("notifications/");
  m.kind = notification ? Message::Kind::Notification : Message::Kind::Request;
  m.rpc = std::move(*rpc);
  return m;
}

std::string invalidRequestBody(std::string_view detail) {
  return errorResponse(std::string("null"), kInvalidRequest, detail);
}

std::string responseWithResult(const std::optional<std::string>& id, std::string_view result) {
  std::string out;
  out.reserve(48 + result.size());
  out.append(R"({"jsonrpc":"2.0")");
  if (id && !id->empty()) {
    out.append(R"(,"id":)");
    protocol::json::appendCompactRaw(out, *id);
  }
  out.append(R"(,"result":)");
  out.append(result);
  out.push_back('}');
  return out;
}

std::string errorResponse(const std::optional<std::string>& id, int64_t code, std::string_view msg) {
  return encodeLine(protocol::encodeError(id, code, msg));
}

std::optional<std::string> answerLocally(const protocol::JSONRPCRequest& rpc,
                                         std::string_view encodedCatalogue) {
  const std::string& m = rpc.Method;
  if (m == "tools/call") return std::nullopt;
  if (m == "tools/list") return responseWithResult(rpc.ID, encodedCatalogue);
  if (m == "ping") return responseWithResult(rpc.ID, "{}");
  if (m == "initialize") {
    std::string requested;
    if (rpc.Params) {
      if (auto doc = protocol::json::Document::parse(*rpc.Params); doc && doc->root().isObject()) {
        doc->root().forEach([&](protocol::json::Value v) {
          if (v.name() == "protocolVersion" && v.isString()) requested = std::string(v.text());
        });
      }
    }
    return responseWithResult(rpc.ID, initializeResultFor(negotiateVersion(requested)));
  }
  return errorResponse(rpc.ID, protocol::kMethodNotFound, "Method not found: " + m);
}

}  // namespace deskrelay::http
