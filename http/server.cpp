#include "http/server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/hangup.h"
#include "http/log.h"
#include "http/mcp.h"
#include "http/throttle.h"
#include "http/token_set.h"
#include "protocol/registry.h"
#include "protocol/trace_context.h"

namespace deskrelay::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = RequestReader::Request;

namespace {

constexpr int64_t kRefusedLogin = -32001;
constexpr int64_t kTooManyRefusals = -32002;
constexpr int64_t kCallCut = -32003;
constexpr std::string_view kPreflightHeaders =
    "Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name";

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

Answer plain(int status, std::string text) {
  return Answer{.status = status, .contentType = "text/plain; charset=utf-8", .body = std::move(text)};
}

Answer json(int status, std::string body) {
  return Answer{.status = status, .contentType = "application/json", .body = std::move(body)};
}

// The dispatcher's reply as the connection sends it.
Answer answerOf(Reply r) {
  return Answer{.status = r.status,
                .contentType = std::move(r.contentType),
                .body = std::move(r.body),
                .headers = std::move(r.headers)};
}

Answer unauthorized(Answer a) {
  a.status = 401;
  a.headers.emplace_back("WWW-Authenticate", std::string(kBasicChallenge));
  a.headers.emplace_back("WWW-Authenticate", std::string(kBearerChallenge));
  return a;
}

std::string sslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Room for every connection a client may open, besides the server's own.
void raiseFileLimit(size_t connections) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(connections) * 2 + 256;
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

struct Server::Impl final : ConnectionHost {
  ServerConfig config;
  ToolHost tools;
  AccessPolicy access{{}, true};
  LoginThrottle throttle;
  std::unique_ptr<TokenSet> tokens;
  std::unique_ptr<HangupWatch> watch;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<asio::ssl::context> tls;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> cut{0};
  size_t ioThreads = 1;
  int port = 0;

  std::mutex mutex;  // the counts and the list below
  size_t open = 0;
  std::unordered_map<std::string, size_t> perAddress;
  std::vector<std::weak_ptr<Connection>> connections;
  Clock::time_point lastRefusalNote{};

  // Last, so that it goes first: its handlers hold connections, which
  // report to the members above as they go.
  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>();
  asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(*ioc);
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retry{acceptStrand};

  ~Impl() override {
    // Calls still queued finish first; their answers go nowhere. Then no
    // hang-up may be reported into the I/O context as it goes.
    if (workers) workers->shutdown();
    if (watch) watch->stop();
  }

  bool stopping() const override { return stopping_.load(); }
  bool logging() const override { return config.log; }
  LogFormat logFormat() const override { return config.options.logFormat; }
  Metrics* metrics() const override { return config.metrics; }
  const Timing& timing() const override { return config.timing; }
  HangupWatch& hangups() override { return *watch; }
  void closed(const std::string& address) override {
    std::lock_guard lock(mutex);
    --open;
    if (auto it = perAddress.find(address); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  }

  void accept();
  void admit(tcp::socket socket);
  void drainAll();
  std::optional<Answer> allowedPage(const Request& req) const;
  Handled handle(const Request& req, const std::string& client, RequestNote& note, Respond later) override;
  Handled handlePost(const Request& req, RequestNote& note, Respond later);
};

void Server::Impl::accept() {
  acceptor->async_accept(asio::make_strand(*ioc), [this](boost::system::error_code ec, tcp::socket socket) {
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: the connections that hold them end
      // by their time limits, so try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](boost::system::error_code e) {
        if (!e && acceptor->is_open()) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void Server::Impl::admit(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string address = peer.address().to_string();
  {
    std::lock_guard lock(mutex);
    size_t& mine = perAddress[address];
    if (open >= config.options.maxConnections || mine >= kMaxConnectionsPerAddress) {
      if (mine == 0) perAddress.erase(address);
      const auto now = Clock::now();
      if (config.log && now - lastRefusalNote > std::chrono::seconds(10)) {
        lastRefusalNote = now;
        writeLogLine("deskrelay: connection limit reached (" + std::to_string(open) +
                     " open); new connections are closed at once\n");
      }
      socket.close(ec);
      return;
    }
    ++mine;
    ++open;
  }
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = makeConnection(std::move(socket), tls.get(), *this, std::move(address));
  {
    std::lock_guard lock(mutex);
    if (connections.size() > 2 * open + 64) {
      std::erase_if(connections, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    }
    connections.push_back(conn);
  }
  conn->start();
}

void Server::Impl::drainAll() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex);
    for (const auto& w : connections) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
    connections.clear();
  }
  for (auto& c : live) c->drain();
}

std::optional<Answer> Server::Impl::allowedPage(const Request& req) const {
  // Two of either would let one pass the check and the other be believed.
  if (req.count(bhttp::field::host) > 1 || req.count(bhttp::field::origin) > 1) {
    return plain(403, "forbidden: more than one Host or Origin\n");
  }
  if (!access.hostAllowed(view(req[bhttp::field::host]))) {
    return plain(403, "forbidden: this server answers only to a loopback host name\n");
  }
  if (req.count(bhttp::field::origin) == 1 && !access.originAllowed(view(req[bhttp::field::origin]))) {
    return plain(403, "forbidden: origin not allowed\n");
  }
  return std::nullopt;
}

Handled Server::Impl::handle(const Request& req, const std::string&, RequestNote& note, Respond later) {
  const std::string_view target = view(req.target());
  const std::string_view path = target.substr(0, target.find('?'));
  // A page from an allowed origin may read the answer.
  std::string origin;
  if (req.count(bhttp::field::origin) == 1 && req.count(bhttp::field::host) <= 1) {
    const std::string_view o = view(req[bhttp::field::origin]);
    if (access.hostAllowed(view(req[bhttp::field::host])) && access.originAllowed(o)) origin = std::string(o);
  }
  auto withCors = [origin](Answer& a) {
    if (origin.empty()) return;
    a.headers.emplace_back("Access-Control-Allow-Origin", origin);
    a.headers.emplace_back("Vary", "Origin");
  };
  Handled h;
  if (path == "/healthz") {
    h.now = req.method() == bhttp::verb::get || req.method() == bhttp::verb::head ? plain(200, "ok")
                                                                                  : plain(404, "not found\n");
  } else if (path != "/mcp") {
    h.now = plain(404, "not found\n");
  } else if (req.method() == bhttp::verb::post) {
    Respond reply = origin.empty() ? std::move(later) : Respond([later = std::move(later), withCors](Answer a) {
      withCors(a);
      later(std::move(a));
    });
    h = handlePost(req, note, std::move(reply));
  } else if (auto refused = allowedPage(req)) {
    h.now = std::move(*refused);
  } else if (req.method() == bhttp::verb::options && req.count(bhttp::field::origin) == 1) {
    // The preflight needs no credentials: the browser sends none with it.
    Answer a{.status = 204};
    a.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    a.headers.emplace_back("Access-Control-Allow-Headers", std::string(kPreflightHeaders));
    a.headers.emplace_back("Access-Control-Max-Age", "600");
    h.now = std::move(a);
  } else {
    Answer a = plain(405, "method not allowed: use POST\n");
    a.headers.emplace_back("Allow", "POST");
    h.now = std::move(a);
  }
  if (h.now) withCors(*h.now);
  return h;
}

Handled Server::Impl::handlePost(const Request& req, RequestNote& note, Respond later) {
  if (auto refused = allowedPage(req)) return {.now = std::move(*refused)};
  if (req.count(bhttp::field::authorization) > 1) {
    return {.now = plain(400, "bad request: more than one Authorization header\n")};
  }
  const auto tokenSet = tokens->current();
  auto caller = authenticate(view(req[bhttp::field::authorization]), *tokenSet);
  if (!caller) return {.now = unauthorized(plain(401, "unauthorized\n"))};
  note.caller = caller->logName();
  // A list header (Accept) is every field joined; any other is its first.
  auto header = [&req](std::string_view name, bool list = false) {
    Header h;
    for (auto [it, end] = req.equal_range(boost::beast::string_view(name.data(), name.size())); it != end;
         ++it) {
      if (h.count++ > 0) {
        if (!list) continue;
        h.value += ',';
      }
      h.value += view(it->value());
    }
    return h;
  };
  const RequestHead head{.accept = header("Accept", true),
                         .contentType = header("Content-Type"),
                         .protocolVersion = header("MCP-Protocol-Version"),
                         .method = header("Mcp-Method"),
                         .name = header("Mcp-Name")};
  Reply reply = answerPost(dispatcherFor(tools.catalogue), head, req.body());
  note.rpcMethod = reply.rpcMethod;
  note.tool = reply.tool;
  note.version = reply.version;
  note.traceId = reply.traceId;
  if (note.traceId.empty() && req.count("traceparent") == 1) {
    note.traceId = protocol::traceIdOf(view(req["traceparent"])).value_or("");
  }
  if (!reply.call) return {.now = answerOf(std::move(reply))};
  protocol::DeferredCall call = std::move(*reply.call);
  const bool basic = caller->kind == Caller::Kind::Basic;
  if (basic) {
    if (auto wait = throttle.blocked(caller->user)) {
      Answer a = json(429, call.error(kTooManyRefusals, "Too many refused logins: try again later"));
      a.headers.emplace_back("Retry-After", std::to_string(wait->count()));
      return {.now = std::move(a)};
    }
  }
  helpdesk::Settings settings = config.settings;
  std::string user;
  if (basic) {
    user = caller->user;
    settings.user = caller->user;
    settings.pass = caller->pass.str();
  }
  auto params = call.params;
  auto done = [this, later = std::move(later), call, basic, user = std::move(user)](CallOutcome o) {
    Answer a;
    if (o.cut) {
      ++cut;
      a = json(504, call.error(kCallCut, "Gateway Timeout: the call ran past its time limit"));
    } else if (basic && o.loginRefused) {
      throttle.refused(user);
      a = unauthorized(json(401, call.error(kRefusedLogin, "Unauthorized: the help desk refused the login")));
    } else {
      a = answerOf(callReply(call, o.result));
      a.toolError = isToolErrorResult(o.result);
    }
    a.helpdeskTime = std::chrono::duration_cast<std::chrono::microseconds>(o.helpdeskTime);
    later(std::move(a));
  };
  auto job = workers->submit(
      std::move(settings),
      [this, params = std::move(params)](CallContext& ctx) { return tools.call(params, ctx); },
      std::move(done));
  if (!job) return {.now = answerOf(busyReply(call))};
  return {.job = std::move(job)};
}

std::chrono::milliseconds Server::callLimit(const helpdesk::Settings& settings) {
  const long each = settings.timeoutSeconds > 0 ? settings.timeoutSeconds : 60;
  return std::chrono::seconds(kRequestsPerCall * each + 1);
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
    s.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = s.tls->native_handle();
    // TLS 1.2 and later, and only suites with forward secrecy (every TLS 1.3
    // suite has it).
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL") != 1) {
      return std::unexpected("TLS: " + sslError());
    }
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx, o.tlsCert.c_str()) != 1) {
      return std::unexpected("--tls-cert " + o.tlsCert + ": " + sslError());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, o.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      return std::unexpected("--tls-key " + o.tlsKey + ": " + sslError());
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
      return std::unexpected("--tls-key " + o.tlsKey + " does not belong to --tls-cert " + o.tlsCert);
    }
  }
  // Sockets report a gone client as an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit(o.maxConnections);

  const std::string shown = (o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host) + ":" +
                            std::to_string(o.port);
  boost::system::error_code ec;
  tcp::resolver resolver(*s.ioc);
  const auto found = resolver.resolve(o.host, std::to_string(o.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  const tcp::endpoint at = found.begin()->endpoint();
  s.acceptor.emplace(s.acceptStrand);
  // SO_REUSEADDR only (a restart need not wait for old connections);
  // never SO_REUSEPORT, which would let another process share the port.
  if (s.acceptor->open(at.protocol(), ec); ec) return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (s.acceptor->bind(at, ec); ec) {
    if (ec == asio::error::address_in_use) return std::unexpected(shown + " is already in use");
    return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  }
  if (s.acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  }
  s.port = s.acceptor->local_endpoint(ec).port();

  auto watch = HangupWatch::start();
  if (!watch) return std::unexpected(watch.error());
  s.watch = std::move(*watch);
  s.access = AccessPolicy(o.allowOrigins, loopback, o.allowHosts);
  s.ioThreads = effectiveIoThreads(o.ioThreads);
  s.workers = std::make_unique<WorkerPool>(config.workers, config.queue, std::move(transports),
                                           callLimit(config.settings), config.metrics);
  s.tokens = std::make_unique<TokenSet>(std::move(config.tokens));
  s.config = std::move(config);
  s.tools = std::move(tools);
  return server;
}

Server::~Server() {
  if (impl_) stop();
}

int Server::port() const { return impl_->port; }
bool Server::tls() const { return impl_->tls != nullptr; }
size_t Server::cutCalls() const { return impl_->cut.load(); }
std::expected<void, std::string> Server::reloadTokens(const std::string& path) {
  return impl_->tokens->reload(path);
}

void Server::run() {
  Impl& s = *impl_;
  asio::post(s.acceptStrand, [&s] {
    if (!s.stopping_.load()) s.accept();
  });
  auto loop = [&s] {
    // A handler that throws (memory) costs its connection, not the server.
    while (true) {
      try {
        s.ioc->run();
        return;
      } catch (const std::exception& e) {
        writeLogLine(std::string("deskrelay: ") + e.what() + "\n");
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < s.ioThreads; ++i) threads.emplace_back(loop);
  loop();
  for (auto& t : threads) t.join();
  s.workers->shutdown();
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.stopping_.exchange(true)) return;
  asio::post(s.acceptStrand, [&s] {
    boost::system::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    s.retry.cancel();
    s.drainAll();
  });
}

}  // namespace deskrelay::http
