// The MCP side of one HTTP request: which protocol versions we speak, the
// header checks (Accept, Content-Type, MCP-Protocol-Version), what the body
// is, and the answers that need no help desk. Stateless: nothing here
// depends on an earlier request.
#ifndef DESKRELAY_HTTP_MCP_H_
#define DESKRELAY_HTTP_MCP_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/rpc.h"

namespace deskrelay::http {

// Newest first; the first is the answer to a version we do not know.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// What a request without an MCP-Protocol-Version header is taken to speak.
inline constexpr std::string_view kAssumedProtocolVersion = "2025-03-26";

inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kServerBusy = -32000;

bool supportedVersion(std::string_view v);

// The version initialize answers with: the client's when we speak it.
std::string_view negotiateVersion(std::string_view requested);

// Whether an Accept header lets us answer with application/json (directly,
// by application/* or by */*; a range with q=0 refuses).
bool acceptsJson(std::string_view accept);

// "application/json", with parameters or not, in any case.
bool isJsonContentType(std::string_view contentType);

struct Message {
  enum class Kind {
    Request,       // answered with 200 and the response object
    Notification,  // answered with 202 and no body
    Response,      // the client's answer to us: 202 and no body
    Invalid,       // 400 with invalidRequestBody()
  };
  Kind kind = Kind::Invalid;
  protocol::JSONRPCRequest rpc;
};

// One JSON-RPC message as the whole body. A batch, a body that is not JSON,
// an object that is no message ("jsonrpc" not "2.0", no text "method" and no
// "result" or "error") is Invalid.
Message classify(std::string_view body);

// The body of the 400 for an invalid message (id null).
std::string invalidRequestBody(std::string_view detail);

// The response object to a request that needs no help desk (initialize,
// ping, tools/list, unknown methods); nothing for tools/call.
// `encodedCatalogue` is the tools/list result, already encoded.
std::optional<std::string> answerLocally(const protocol::JSONRPCRequest& rpc,
                                         std::string_view encodedCatalogue);

// {"jsonrpc":"2.0","id":ID,"result":RESULT} with RESULT already encoded.
std::string responseWithResult(const std::optional<std::string>& id, std::string_view result);
// {"jsonrpc":"2.0","id":ID,"error":{...}} without the line feed.
std::string errorResponse(const std::optional<std::string>& id, int64_t code, std::string_view msg);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_MCP_H_
