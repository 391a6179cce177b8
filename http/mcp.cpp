#include "http/mcp.h"

#include <algorithm>
#include <memory>

#include "http/base64url.h"
#include "http/header_text.h"

namespace deskrelay::http {

namespace {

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

bool headerSafe(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

Reply plain(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::string(text);
  return r;
}

Reply jsonReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.contentType = "application/json";
  r.body = std::move(body);
  return r;
}

int statusOf(protocol::Fault fault) {
  switch (fault) {
    case protocol::Fault::None:
      return 200;
    case protocol::Fault::MethodNotFound:
      return 404;
    case protocol::Fault::MalformedMessage:
    case protocol::Fault::MalformedMeta:
    case protocol::Fault::UnsupportedVersion:
    case protocol::Fault::HeaderMismatch:
      break;
  }
  return 400;
}

}  // namespace

protocol::Offer httpOffer() {
  protocol::Offer o;
  o.versions = kProtocolVersions;
  o.strictEnvelope = true;
  return o;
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

std::optional<std::string> decodeNameHeader(std::string_view value) {
  value = trimOws(value);
  constexpr std::string_view kOpen = "=?base64?", kClose = "?=";
  if (value.size() >= kOpen.size() + kClose.size() && value.starts_with(kOpen) && value.ends_with(kClose)) {
    return base64Decode(value.substr(kOpen.size(), value.size() - kOpen.size() - kClose.size()));
  }
  if (!headerSafe(value)) return std::nullopt;
  return std::string(value);
}

Reply answerPost(const protocol::Dispatcher& dispatcher, const RequestHead& head, std::string_view body) {
  if (head.accept.count > 0 && !acceptsJson(head.accept.value)) {
    return plain(406, "not acceptable: the answer is application/json\n");
  }
  if (!isJsonContentType(head.contentType.value)) {
    return plain(415, "unsupported media type: send application/json\n");
  }
  // A header sent twice could be read one way by a proxy and another here.
  auto field = [](const Header& h) {
    protocol::TransportField f;
    if (h.count == 0) return f;
    const std::string_view v = trimOws(h.value);
    f.malformed = h.count > 1 || !headerSafe(v);
    if (!f.malformed) f.value = v;
    return f;
  };
  protocol::TransportHeaders transport{.protocolVersion = field(head.protocolVersion),
                                       .method = field(head.method),
                                       .name = {}};
  std::optional<std::string> name;
  if (head.name.count > 0) {
    if (head.name.count == 1) name = decodeNameHeader(head.name.value);
    transport.name.malformed = !name;
    if (name) transport.name.value = *name;
  }
  protocol::Outcome o = dispatcher.dispatch(body, &transport);
  Reply r;
  switch (o.kind) {
    case protocol::Outcome::Kind::Answer:
      r = jsonReply(statusOf(o.fault), std::move(o.body));
      break;
    case protocol::Outcome::Kind::Accepted:
      r.status = 202;
      break;
    case protocol::Outcome::Kind::Call:
      r.call = std::move(o.call);
      break;
    case protocol::Outcome::Kind::Dropped:  // not with the strict envelope
      r = plain(400, "bad request\n");
      break;
  }
  r.rpcMethod = std::move(o.method);
  r.tool = std::move(o.tool);
  r.traceId = std::move(o.traceId);
  r.version = std::move(o.version);
  return r;
}

Reply callReply(const protocol::DeferredCall& call, std::string_view encodedResult) {
  return jsonReply(200, call.answer(encodedResult));
}

Reply busyReply(const protocol::DeferredCall& call) {
  Reply r = jsonReply(503, call.error(kServerBusy, "Server busy: try again shortly"));
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

const protocol::Dispatcher& dispatcherFor(std::string_view catalogue) {
  struct Cached {
    std::string key;
    std::unique_ptr<protocol::json::Data> catalogue;
    std::unique_ptr<protocol::Dispatcher> dispatcher;
  };
  thread_local Cached cached;
  if (!cached.dispatcher || cached.key != catalogue) {
    cached.dispatcher.reset();
    cached.key = std::string(catalogue);
    cached.catalogue = std::make_unique<protocol::json::Data>(protocol::json::Data::raw(cached.key));
    cached.dispatcher = std::make_unique<protocol::Dispatcher>(httpOffer(), *cached.catalogue);
  }
  return *cached.dispatcher;
}

}  // namespace deskrelay::http
