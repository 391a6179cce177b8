// The request log of the HTTP mode: one line per request on standard error.
// It names the caller by user name or token line and never holds a
// password, a token, an Authorization header or a tool's arguments.
#ifndef DESKRELAY_HTTP_LOG_H_
#define DESKRELAY_HTTP_LOG_H_

#include <chrono>
#include <string>
#include <string_view>

namespace deskrelay::http {

struct LogEntry {
  std::chrono::system_clock::time_point when;
  std::string_view client;      // the peer's address
  std::string_view httpMethod;  // "POST"
  std::string_view path;        // "/mcp"
  std::string_view rpcMethod;   // "tools/call", or empty
  std::string_view tool;        // the tool's name, or empty
  int status = 0;               // 499: the client went before the answer
  std::chrono::microseconds duration{0};
  std::string_view caller;  // "user=NAME", "token=LINE", or empty
};

// "2026-12-20T11:45:34.123Z 127.0.0.1 POST /mcp tools/call get_chamado 200 1.234ms token=1\n";
// empty fields are "-"; fields from the client have control characters,
// spaces and backslashes escaped and are cut at 100 bytes.
std::string formatLogLine(const LogEntry& e);

// Writes one whole line to standard error (errors ignored).
void writeLogLine(std::string_view line);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_LOG_H_
