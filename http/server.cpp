#include "http/server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "http/connection.h"
#include "http/log.h"
#include "http/mcp.h"
#include "protocol/json.h"
#include "protocol/registry.h"

namespace deskrelay::http {

namespace {

// Threads beyond the workers and the queue: health checks, catalogue
// requests and refusals are answered while every call is taken, and idle
// keep-alive connections (a proxy's pool) do not hold up new ones. A parked
// thread costs a few pages.
constexpr size_t kSpareIoThreads = 64;
constexpr size_t kMaxRequestsPerConnection = 10000;
// All that one request may send: a full body in tiny chunks, and the head.
constexpr size_t kMaxRequestBytes = 4 * kMaxBodyBytes;

// The request the current I/O thread is serving.
struct RequestState {
  Connection* conn = nullptr;
  Clock::time_point start;
  std::string rpcMethod, tool, caller;
  bool logged = false;
};
thread_local RequestState tl;

std::string headerValues(const httplib::Request& req, const char* name) {
  std::string all;
  const size_t n = req.get_header_value_count(name);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) all += ',';
    all += req.get_header_value(name, i);
  }
  return all;
}

void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

std::string sslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace


class Engine;

struct Server::Impl {
  ServerConfig config;
  ToolHost tools;
  AccessPolicy access{{}, true};
  std::unique_ptr<WorkerPool> workers;
  SSL_CTX* tls = nullptr;
  int stopFd = -1;
  std::atomic<bool> stopping{false};
  std::unique_ptr<Engine> engine;
  int port = 0;

  ~Impl();
  bool allowedPage(const httplib::Request& req, httplib::Response& res) const;
  void handlePost(const httplib::Request& req, httplib::Response& res);
  void serve(int sock);
};

class Engine final : public httplib::Server {
 public:
  explicit Engine(std::function<void(int)> serve) : serve_(std::move(serve)) {}
  bool processRequest(Connection& conn, bool closeAfter, bool& closed) {
    return process_request(conn, closeAfter, closed, [](httplib::Request&) {});
  }
  // Closes the listening socket. Unlike stop(), this also holds when the
  // accept loop has not started yet: it then ends as soon as it starts.
  // cpp-httplib listens with a backlog of 5, too few for a burst of clients
  // connecting at once (the rest wait for a SYN retransmission); listening
  // again on the bound socket only widens the queue.
  void widenBacklog() {
    const socket_t sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
  void halt() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      shutdown(sock, SHUT_RDWR);
      close(sock);
    }
  }

 private:
  // Our own connection loop, so that each connection has its deadline, its
  // TLS and its socket at hand; cpp-httplib still parses and answers.
  bool process_and_close_socket(socket_t sock) override {
    serve_(sock);
    return true;
  }
  std::function<void(int)> serve_;
};

Server::Impl::~Impl() {
  if (tls != nullptr) SSL_CTX_free(tls);
  if (stopFd >= 0) close(stopFd);
}

void Server::Impl::serve(int sock) {
  Connection conn(sock, tls, stopFd);
  const auto first = Clock::now() + config.requestDeadline;
  if (!conn.handshake(first)) return;
  for (size_t served = 0;; ++served) {
    // A connection that sends nothing is let go as soon as an idle one
    // would be; what has begun must be whole by its deadline.
    const auto idle = served == 0 ? std::min(config.keepAliveIdle,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 first - Clock::now()))
                                  : config.keepAliveIdle;
    if (idle.count() <= 0 || !conn.waitForRequest(idle)) break;
    const bool closeAfter = stopping.load() || served + 1 >= kMaxRequestsPerConnection;
    conn.beginRequest(served == 0 ? first : Clock::now() + config.requestDeadline, kMaxRequestBytes);
    tl = RequestState{};
    tl.conn = &conn;
    tl.start = Clock::now();
    bool closed = false;
    const bool ok = engine->processRequest(conn, closeAfter, closed);
    if (conn.abandoned() && !tl.logged && config.log) {
      writeLogLine(formatLogLine({.when = std::chrono::system_clock::now(),
                                  .client = conn.remoteIp(),
                                  .httpMethod = "POST",
                                  .path = "/mcp",
                                  .rpcMethod = tl.rpcMethod,
                                  .tool = tl.tool,
                                  .status = 499,
                                  .duration = std::chrono::duration_cast<std::chrono::microseconds>(
                                      Clock::now() - tl.start),
                                  .caller = tl.caller}));
    }
    tl = RequestState{};
    if (!ok || closed || closeAfter || stopping.load() || conn.abandoned() || conn.timedOut()) break;
  }
}

bool Server::Impl::allowedPage(const httplib::Request& req, httplib::Response& res) const {
  // Two of either would let one pass the check and the other be believed.
  if (req.get_header_value_count("Host") > 1 || req.get_header_value_count("Origin") > 1) {
    plain(res, 403, "forbidden: more than one Host or Origin\n");
    return false;
  }
  if (!access.hostAllowed(req.get_header_value("Host"))) {
    plain(res, 403, "forbidden: this server answers only to a loopback host name\n");
    return false;
  }
  if (req.has_header("Origin") && !access.originAllowed(req.get_header_value("Origin"))) {
    plain(res, 403, "forbidden: origin not allowed\n");
    return false;
  }
  return true;
}

void Server::Impl::handlePost(const httplib::Request& req, httplib::Response& res) {
  if (tl.conn != nullptr) tl.conn->requestComplete();
  if (!allowedPage(req, res)) return;
  auto caller = authenticate(req.get_header_value("Authorization"), config.tokens);
  if (!caller) {
    res.set_header("WWW-Authenticate", std::string(kBasicChallenge));
    res.set_header("WWW-Authenticate", std::string(kBearerChallenge));
    plain(res, 401, "unauthorized\n");
    return;
  }
  tl.caller = caller->logName();
  auto header = [&](const char* name, bool list = false) {
    const size_t n = req.get_header_value_count(name);
    return Header{n, list ? headerValues(req, name) : req.get_header_value(name)};
  };
  const RequestHead head{.accept = header("Accept", true),
                         .contentType = header("Content-Type"),
                         .protocolVersion = header("MCP-Protocol-Version"),
                         .method = header("Mcp-Method"),
                         .name = header("Mcp-Name")};
  Reply reply = answerPost(dispatcherFor(tools.catalogue), head, req.body);
  tl.rpcMethod = reply.rpcMethod;
  tl.tool = reply.tool;
  auto send = [&res](Reply r) {
    for (auto& [name, value] : r.headers) res.set_header(name, value);
    if (r.contentType == "application/json") return json(res, r.status, std::move(r.body));
    res.status = r.status;
    if (!r.contentType.empty()) res.set_content(std::move(r.body), r.contentType);
  };
  if (!reply.call) return send(std::move(reply));
  helpdesk::Settings settings = config.settings;
  if (caller->kind == Caller::Kind::Basic) {
    settings.user = caller->user;
    settings.pass = caller->pass.str();
  }
  auto job = workers->submit(std::move(settings), [this, params = std::move(reply.call->params)](CallContext& ctx) {
    return tools.call(params, ctx);
  });
  if (!job) return send(busyReply(*reply.call));
  auto result = job->wait(tl.conn != nullptr ? tl.conn->socket() : -1);
  if (!result) {
    if (tl.conn != nullptr) tl.conn->abandon();
    res.status = 499;
    return;
  }
  send(callReply(*reply.call, *result));
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerConfig config, ToolHost tools,
                                                                  TransportFactory transports) {
  std::unique_ptr<Server> server(new Server());
  server->impl_ = std::make_unique<Impl>();
  Impl& s = *server->impl_;
  const Options& o = config.options;
  const bool loopback = isLoopbackHost(o.host);
  if (o.tlsCert.empty() && !loopback && !o.allowPlainHttp) {
    return std::unexpected("refusing plain HTTP on " + o.host +
                           ", which is not a loopback address: give --tls-cert and --tls-key, "
                           "or --allow-plain-http when a TLS-terminating proxy is in front");
  }
  if (!o.tlsCert.empty()) {
    s.tls = SSL_CTX_new(TLS_server_method());
    if (s.tls == nullptr) return std::unexpected("TLS: " + sslError());
    SSL_CTX_set_min_proto_version(s.tls, TLS1_2_VERSION);
    SSL_CTX_set_mode(s.tls, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (SSL_CTX_use_certificate_chain_file(s.tls, o.tlsCert.c_str()) != 1) {
      return std::unexpected("--tls-cert " + o.tlsCert + ": " + sslError());
    }
    if (SSL_CTX_use_PrivateKey_file(s.tls, o.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      return std::unexpected("--tls-key " + o.tlsKey + ": " + sslError());
    }
    if (SSL_CTX_check_private_key(s.tls) != 1) {
      return std::unexpected("--tls-key " + o.tlsKey + " does not belong to --tls-cert " + o.tlsCert);
    }
  }
  s.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.stopFd < 0) return std::unexpected(std::string("cannot make an eventfd"));
  // Sockets report a gone client as an error, not a signal.
  signal(SIGPIPE, SIG_IGN);

  s.access = AccessPolicy(o.allowOrigins, loopback);
  const size_t ioThreads = config.workers + config.queue + kSpareIoThreads;
  s.engine = std::make_unique<Engine>([&s](int sock) { s.serve(sock); });
  s.engine->new_task_queue = [ioThreads] { return new httplib::ThreadPool(ioThreads); };
  s.engine->set_payload_max_length(kMaxBodyBytes);
  // Only what the Keep-Alive header announces; serve() keeps to the same.
  s.engine->set_keep_alive_max_count(kMaxRequestsPerConnection);
  s.engine->set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(config.keepAliveIdle).count()));
  Impl* impl = &s;
  s.engine->set_logger([impl](const httplib::Request& req, const httplib::Response& res) {
    tl.logged = true;
    if (!impl->config.log) return;
    writeLogLine(formatLogLine({.when = std::chrono::system_clock::now(),
                                .client = req.remote_addr,
                                .httpMethod = req.method,
                                .path = req.path,
                                .rpcMethod = tl.rpcMethod,
                                .tool = tl.tool,
                                .status = res.status,
                                .duration = std::chrono::duration_cast<std::chrono::microseconds>(
                                    Clock::now() - tl.start),
                                .caller = tl.caller}));
  });
  // While stopping, an answer tells its client not to send more on this
  // connection, which is closed after it.
  s.engine->set_post_routing_handler([impl](const httplib::Request&, httplib::Response& res) {
    if (impl->stopping.load()) res.set_header("Connection", "close");
  });
  s.engine->Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    plain(res, 200, "ok");
  });
  s.engine->Post("/mcp", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handlePost(req, res);
  });
  auto notAllowed = [impl](const httplib::Request& req, httplib::Response& res) {
    if (tl.conn != nullptr) tl.conn->requestComplete();
    if (!impl->allowedPage(req, res)) return;
    res.set_header("Allow", "POST");
    plain(res, 405, "method not allowed: use POST\n");
  };
  s.engine->Get("/mcp", notAllowed);
  s.engine->Delete("/mcp", notAllowed);
  s.engine->Put("/mcp", notAllowed);
  s.engine->Patch("/mcp", notAllowed);
  s.engine->Options("/mcp", notAllowed);

  if (o.port == 0) {
    s.port = s.engine->bind_to_any_port(o.host);
    if (s.port <= 0) return std::unexpected("cannot listen on " + o.host);
  } else {
    if (!s.engine->bind_to_port(o.host, o.port)) {
      return std::unexpected("cannot listen on " + o.host + ":" + std::to_string(o.port));
    }
    s.port = o.port;
  }
  s.engine->widenBacklog();
  s.workers = std::make_unique<WorkerPool>(config.workers, config.queue, std::move(transports));
  s.config = std::move(config);
  s.tools = std::move(tools);
  return server;
}

Server::~Server() {
  if (impl_) {
    stop();
    if (impl_->workers) impl_->workers->shutdown();
  }
}

int Server::port() const { return impl_->port; }
bool Server::tls() const { return impl_->tls != nullptr; }

void Server::run() {
  impl_->engine->listen_after_bind();
  impl_->workers->shutdown();
}

void Server::stop() {
  if (impl_->stopping.exchange(true)) return;
  const uint64_t one = 1;
  if (impl_->stopFd >= 0) (void)!write(impl_->stopFd, &one, sizeof one);
  if (impl_->engine) impl_->engine->halt();
}

}  // namespace deskrelay::http
