// The Streamable HTTP front end: POST /mcp with one JSON-RPC message per
// request, answered with one JSON object (never a stream), GET /healthz for
// load balancers, and the CORS preflight for allowed browser origins.
// Stateless, so any replica answers any request.
//
// Threads: a few I/O threads (Asio) serve every connection without
// blocking; tool calls go to the WorkerPool; a call that cannot get a
// worker or a queue place is answered 503 at once. While a call runs its
// client's socket is watched: when the client goes, the call is abandoned
// and nothing is written. Stopping closes the port, ends idle connections
// and answers every running and queued call before run() returns.
#ifndef DESKRELAY_HTTP_SERVER_H_
#define DESKRELAY_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "helpdesk/settings.h"
#include "http/access.h"
#include "http/auth.h"
#include "http/connection.h"
#include "http/key_store.h"
#include "http/limits.h"
#include "http/metrics.h"
#include "http/options.h"
#include "http/workers.h"

namespace deskrelay::http {

struct ServerConfig {
  Options options;
  TokenStore tokens;
  helpdesk::Settings settings;  // the service account, the company, the limits
  size_t workers = 1;
  size_t queue = 1;  // calls waiting for a worker beyond those running
  Timing timing = defaultTiming();
  bool log = true;  // the request log on standard error
  // With options.oauth on: the issuer's keys, kept filled by the caller.
  std::shared_ptr<KeyStore> keys;
  Metrics* metrics = nullptr;  // null: none; else it outlives the server
};

struct ToolHost {
  std::string catalogue;  // the tools/list result, encoded
  ToolDispatch call;
};

class Server {
 public:
  // Checks what start-up must refuse (a plain listener off loopback without
  // --allow-plain-http, unusable TLS files, an address in use) and binds.
  // The port in the options may be 0 (any free port: see port()).
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerConfig config, ToolHost tools,
                                                                   TransportFactory transports);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  bool tls() const;

  // Serves until stop(); then answers every running and queued call and
  // returns.
  void run();
  // Stops accepting and ends idle connections; callable from any thread.
  void stop();

  // Calls cut at their hard limit so far (each is logged): a drain that
  // loses one is not a clean one.
  size_t cutCalls() const;

  // Reads the tokens file again (TokenSet::reload): the new set for the
  // requests that start afterwards, or the old one kept and the reason.
  std::expected<void, std::string> reloadTokens(const std::string& path);

  // The longest one call may run: its help desk requests' limits added up.
  static std::chrono::milliseconds callLimit(const helpdesk::Settings& settings);

 private:
  Server() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_SERVER_H_
