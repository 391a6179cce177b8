// The HTTP framing of the protocol dispatcher for POST /mcp: which versions
// the HTTP mode offers, the media-type checks, the MCP headers read for the
// dispatcher (Mcp-Name's base64 form decoded), and the status each outcome
// gets. No method table here: that is protocol::Dispatcher's. Stateless:
// nothing depends on an earlier request.
#ifndef DESKRELAY_HTTP_MCP_H_
#define DESKRELAY_HTTP_MCP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/dispatcher.h"
#include "protocol/json.h"

namespace deskrelay::http {

// Newest first: the stateless revision, then what initialize negotiates
// (the first of those answers a version it does not know).
inline constexpr std::array<std::string_view, 5> kProtocolVersions = {
    "2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

inline constexpr int64_t kServerBusy = -32000;

// The dispatcher's offer for HTTP: the versions above, the strict envelope.
protocol::Offer httpOffer();

// Whether an Accept header lets us answer with application/json (directly,
// by application/* or by */*; a range with q=0 refuses).
bool acceptsJson(std::string_view accept);

// "application/json", with parameters or not, in any case.
bool isJsonContentType(std::string_view contentType);

// A request header: how many times it came, and its value (for a list
// header such as Accept, the values joined by commas).
struct Header {
  size_t count = 0;
  std::string value;
};

struct RequestHead {
  Header accept, contentType, protocolVersion, method, name;
};

// Mcp-Name's value as the body spells it: white space around it dropped,
// "=?base64?...?=" decoded. Nothing when it cannot be read (bad base64, a
// plain value with bytes a header may not hold).
std::optional<std::string> decodeNameHeader(std::string_view value);

// What to answer. With `call`, the request is a tools/call: run it (on a
// worker) and answer with callReply() or busyReply(); the other members
// then say nothing yet.
struct Reply {
  int status = 200;
  std::string contentType;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
  std::optional<protocol::DeferredCall> call;
  // For the request log.
  std::string rpcMethod, tool, traceId, version;
};

// One POST /mcp past access control.
Reply answerPost(const protocol::Dispatcher& dispatcher, const RequestHead& head, std::string_view body);

// The 200 with a finished call's encoded tool result, and the 503 of a call
// that found no worker.
Reply callReply(const protocol::DeferredCall& call, std::string_view encodedResult);
Reply busyReply(const protocol::DeferredCall& call);

// A dispatcher over `catalogue` (the encoded tools/list result) with
// httpOffer(), made once for each catalogue a thread meets: for a front end
// with no place of its own to keep one.
const protocol::Dispatcher& dispatcherFor(std::string_view catalogue);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_MCP_H_
