// The Streamable HTTP front end: POST /mcp with one JSON-RPC message per
// request, answered with one JSON object (never a stream), GET /healthz for
// load balancers. Stateless, so any replica answers any request.
//
// Threads: cpp-httplib's pool serves connections (one thread per connection
// while it lives); tool calls go to the WorkerPool; a call that cannot get
// a worker or a queue place is answered 503 at once. The I/O thread of a
// tool call waits for its worker and watches the client's socket: when the
// client goes, the call is abandoned and nothing is written.
#ifndef DESKRELAY_HTTP_SERVER_H_
#define DESKRELAY_HTTP_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helpdesk/settings.h"
#include "http/access.h"
#include "http/auth.h"
#include "http/options.h"
#include "http/workers.h"

namespace deskrelay::http {

inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

struct ServerConfig {
  Options options;
  TokenStore tokens;
  helpdesk::Settings settings;  // the service account, the company, the limits
  size_t workers = 1;
  size_t queue = 1;  // calls waiting for a worker beyond those running
  std::chrono::milliseconds requestDeadline = std::chrono::seconds(30);
  std::chrono::milliseconds keepAliveIdle = std::chrono::seconds(5);
  bool log = true;  // the request log on standard error
};

struct ToolHost {
  std::string catalogue;  // the tools/list result, encoded
  ToolDispatch call;
};

class Server {
 public:
  // Checks what start-up must refuse (a plain listener off loopback without
  // --allow-plain-http, unusable TLS files) and binds. The port in the
  // options may be 0 (any free port: see port()).
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerConfig config, ToolHost tools,
                                                                   TransportFactory transports);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  bool tls() const;

  // Serves until stop(); then lets running calls finish and returns.
  void run();
  // Stops accepting and ends idle connections; callable from any thread.
  void stop();

 private:
  Server() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_SERVER_H_
