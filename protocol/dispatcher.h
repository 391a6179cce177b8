// The one JSON-RPC dispatcher of both front ends: the method tables of the
// two protocol eras, the initialize and server/discover results, the error
// envelopes and the hand-off of tools/call. Front ends only frame: they give
// a message (and, over HTTP, its MCP headers) and turn the Outcome into
// bytes on their wire. Each message is parsed once, here.
//
// The eras: a request whose _meta names the stateless revision (2026-07-28)
// is served by that revision's rules, each request on its own; any other is
// served by the initialize-negotiated revisions, under the version the
// transport names (HTTP's MCP-Protocol-Version) or the one the front end
// speaks. Which versions exist is the front end's choice (the Offer).
#ifndef DESKRELAY_PROTOCOL_DISPATCHER_H_
#define DESKRELAY_PROTOCOL_DISPATCHER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace deskrelay::protocol {

inline constexpr std::string_view kStatelessVersion = "2026-07-28";
// What a legacy HTTP request without an MCP-Protocol-Version header speaks.
inline constexpr std::string_view kAssumedHttpVersion = "2025-03-26";

inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kHeaderMismatch = -32020;
inline constexpr int64_t kUnsupportedProtocolVersion = -32022;

inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

enum class Era : uint8_t {
  Negotiated,  // initialize, then requests under the negotiated version
  Stateless,   // 2026-07-28: every request carries its own _meta
};

enum class CacheScope : uint8_t { Public, Private };

struct Offer {
  // Newest first. kStatelessVersion among them serves that era; the others
  // are what initialize negotiates (the first of them answers a version it
  // does not know).
  std::span<const std::string_view> versions;
  // HTTP's envelope: "jsonrpc" must be "2.0", a message without an id is a
  // notification, a client's response is taken. Without it, the lenient
  // envelope of the line protocol, which its byte-exact tests fix.
  bool strictEnvelope = false;
  // Every answer ends with a line feed (line framing).
  bool lineFeed = false;
  // "public" while every caller gets the same catalogue.
  CacheScope catalogueScope = CacheScope::Public;
  int64_t ttlMs = 3'600'000;  // how long discover and tools/list stay fresh
  std::string_view instructions;  // server/discover's, when not empty
};

// What the transport says beside the body (HTTP's MCP headers). A value is
// absent when the header was not sent; `malformed` when it was sent but
// cannot be read (repeated, invalid characters, bad base64 in Mcp-Name).
struct TransportField {
  std::optional<std::string_view> value;
  bool malformed = false;
};
struct TransportHeaders {
  TransportField protocolVersion;  // MCP-Protocol-Version
  TransportField method;           // Mcp-Method
  TransportField name;             // Mcp-Name, decoded
};

// Why a request is answered with an error that its transport may signal out
// of band (HTTP: a status other than 200).
enum class Fault : uint8_t {
  None,                // a result, or an error the era answers in band
  MalformedMessage,    // not one JSON-RPC message (-32600)
  MalformedMeta,       // stateless request without the _meta it needs (-32602)
  UnsupportedVersion,  // -32022 (stateless), -32600 (a legacy version header)
  HeaderMismatch,      // -32020
  MethodNotFound,      // -32601 in the stateless era
};

// A tools/call handed to the front end, which runs it where it wants and
// wraps the tool result with answer().
class DeferredCall {
 public:
  DeferredCall(std::optional<std::string> id, Era era, bool lineFeed)
      : id_(std::move(id)), era_(era), lineFeed_(lineFeed) {}

  std::optional<std::string> params;  // raw JSON text, or absent
  std::string tool;                   // params.name, as the registry reads it

  // The response to the request, with the tool result (an object) in the
  // era's envelope.
  std::string answer(json::Data result) const;
  std::string answer(std::string_view encodedResult) const;
  // An error response to the same request.
  std::string error(int64_t code, std::string_view message) const;

 private:
  std::optional<std::string> id_;
  Era era_;
  bool lineFeed_;
};

struct Outcome {
  enum class Kind : uint8_t {
    Answer,    // `body` is the response
    Accepted,  // a notification or a client's response: nothing to answer
    Dropped,   // the line envelope's undecodable message: nothing to answer
    Call,      // a tools/call: run `call`
  };
  Kind kind = Kind::Dropped;
  Fault fault = Fault::None;
  std::string body;
  std::optional<DeferredCall> call;
  Era era = Era::Negotiated;
  std::string version;  // the protocol version the request is served under
  std::string method;   // for the request log
  std::string tool;     // tools/call's tool name
  std::string traceId;  // from _meta.traceparent, when well-formed
};

class Dispatcher {
 public:
  // `catalogue` is the tools/list result, {"tools":[...]}, in a fixed order;
  // it must outlive the dispatcher.
  Dispatcher(Offer offer, const json::Data& catalogue);

  // One message (a line without its framing, or a body). `headers`: null
  // when the transport has none (the line protocol).
  Outcome dispatch(std::string_view message, const TransportHeaders* headers) const;

  // An error response that belongs to no request (an id the message may
  // have had is given back when there is one).
  std::string errorResponse(const std::optional<std::string>& id, int64_t code,
                            std::string_view message) const;

  const Offer& offer() const { return offer_; }

 private:
  struct Request;
  Outcome negotiated(Request& r, const TransportHeaders* headers) const;
  Outcome stateless(Request& r, const TransportHeaders* headers) const;
  bool offersStateless() const;
  bool offersNegotiated(std::string_view version) const;
  std::string_view negotiate(std::string_view requested) const;

  Offer offer_;
  const json::Data& catalogue_;
  std::string statelessCatalogue_;  // encoded, with the era's members
  std::string discoverResult_;      // encoded
};

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_DISPATCHER_H_
