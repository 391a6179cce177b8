// The request log of the HTTP mode: one line per request on standard error,
// as text (the default) or as one JSON object. It names the caller by user
// name or token line and never holds a password, a token, an Authorization
// header or a tool's arguments.
#ifndef DESKRELAY_HTTP_LOG_H_
#define DESKRELAY_HTTP_LOG_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace deskrelay::http {

struct LogEntry {
  std::chrono::system_clock::time_point when{};
  std::string_view client{};      // the peer's address
  std::string_view httpMethod{};  // "POST"
  std::string_view path{};        // "/mcp"
  std::string_view rpcMethod{};   // "tools/call", or empty
  std::string_view tool{};        // the tool's name, or empty
  int status = 0;               // 499: the client went before the answer
  std::chrono::microseconds duration{0};
  std::string_view caller{};  // "user=NAME", "token=LINE", or empty
  // The JSON form's alone:
  std::chrono::microseconds helpdeskTime{0};  // the call's help desk requests, summed
  size_t resultBytes = 0;                     // the response body's size
  std::string_view traceId{};                 // the request's trace id, or empty
  std::string_view protocolVersion{};         // the MCP protocol version, or empty
};

enum class LogFormat { Text, Json };

// "text" or "json"; anything else: "--log-format must be text or json".
std::expected<LogFormat, std::string> parseLogFormat(std::string_view name);

// Text: "2026-12-20T11:45:34.123Z 127.0.0.1 POST /mcp tools/call get_chamado 200 1.234ms token=1\n";
// empty fields are "-"; fields from the client are cut at 100 bytes (on a
// character's boundary, "..." added) and have as \xNN each byte of a control
// character (C0, DEL, C1, U+2028, U+2029, the bidirectional overrides and
// isolates), of a space, a backslash or a quote, and each byte that is not
// UTF-8.
// Json: {"caller":..,"client":..,"duration_ms":1.234,"helpdesk_ms":..,
// "http_method":..,"path":..,"protocol_version":..,"result_bytes":..,
// "rpc_method":..,"status":200,"time":"2026-..Z","tool":..,"trace_id":..}
// and "\n": empty fields are null, texts are cut as above and escaped as
// JSON strings, each byte that is not UTF-8 written as U+FFFD.
std::string formatLogLine(const LogEntry& e, LogFormat format = LogFormat::Text);

// Writes one whole line to standard error (errors ignored).
void writeLogLine(std::string_view line);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_LOG_H_
