/*
 * Serves the JSON-RPC tool endpoint over HTTP or TLS, with health, OAuth metadata and CORS
 * preflight answers beside it. start() checks the configuration, binds and builds the shared
 * parts; run() then blocks, one thread per I/O context, until stop() closes the listener and
 * drains the connections. A POST passes the Host and Origin checks and then authentication; what
 * needs the help desk or an OAuth token check becomes a worker job whose completion callback
 * delivers the answer. Counts and the connection list are shared between threads under one mutex,
 * while token sets are taken as one snapshot per request.
 */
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
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <functional>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/hangup.h"
#include "http/log.h"
#include "http/mcp.h"
#include "http/oauth.h"
#include "http/throttle.h"
#include "http/token_set.h"
#include "protocol/trace_context.h"

namespace deskrelay::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = RequestReader::Request;

namespace {

// Codes for JSON-RPC error bodies, from the range the protocol leaves to servers. Here they travel
// with these HTTP statuses: -32001 with 401, -32002 with 429, -32003 with 504, -32004 with 403.
constexpr int64_t kRefusedLogin = -32001;
constexpr int64_t kTooManyRefusals = -32002;
constexpr int64_t kCallCut = -32003;
constexpr int64_t kInsufficientScope = -32004;
// A browser sends a cross-origin request with a header such as Authorization only if the preflight
// answer lists it. A header that pages are to send has to be added here as well as read in
// headOf().
constexpr std::string_view kPreflightHeaders =
    "Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name";

// Copies nothing: the result is valid as long as the request field it points into.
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

// Reports the oldest error queued on this thread and drops the rest, so that a leftover entry is
// not blamed on a later call.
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
  // 1024 connections ask for 1024 * 2 + 256 = 2304 descriptors. The soft limit is raised towards
  // that, capped by the hard limit, and is not lowered when it is already higher. Failure is
  // ignored: accept() copes with running out.
  const rlim_t want = static_cast<rlim_t>(connections) * 2 + 256;
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  setrlimit(RLIMIT_NOFILE, &lim);
}

// The token of "Bearer TOKEN" (the scheme in any case), or empty.
std::string_view bearerToken(std::string_view authorization) {
  // Trims spaces and tabs at both ends. The result is a view into `authorization`, so it must not
  // outlive the request.
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  const std::string_view value = trim(authorization);
  constexpr std::string_view kScheme = "bearer ";
  // kScheme includes its space, seven characters in all. After trimming, "Bearer" with nothing
  // behind it is six long and gives an empty token.
  if (value.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // tolower() is undefined for negative values, hence the detour through unsigned char for
    // header bytes above 127.
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))) != kScheme[i]) return {};
  }
  return trim(value.substr(kScheme.size()));
}

// The catalogue with only the tools `allowed` keeps, in the same order.
std::string filteredCatalogue(std::string_view catalogue, const std::function<bool(std::string_view)>& allowed) {
  auto doc = protocol::json::Document::parse(catalogue);
  // Text that does not parse as a JSON object is handed back unchanged.
  if (!doc || !doc->root().isObject()) return std::string(catalogue);
  std::string out = "{";
  doc->root().forEach([&](protocol::json::Value member) {
    // More than the opening brace in `out` means a member has been written, so a comma is due
    // before this one.
    if (out.size() > 1) out += ',';
    protocol::json::appendText(out, member.name());
    out += ':';
    if (member.name() != "tools" || !member.isArray()) {
      // Members other than the tools array are copied in their raw form, so filtering does not
      // reformat them.
      out += member.raw();
      return;
    }
    out += '[';
    bool first = true;
    member.forEach([&](protocol::json::Value tool) {
      // Stays empty for a tool without a name, and `allowed` is then asked about the empty name.
      std::string_view name;
      tool.forEach([&](protocol::json::Value field) {
        if (field.name() == "name") name = field.text();
      });
      if (!allowed(name)) return;
      if (!first) out += ',';
      first = false;
      out += tool.raw();
    });
    out += ']';
  });
  return out + "}";
}

// What the OAuth mode keeps for the server's lifetime: the face it shows,
// the issuer's keys, and one dispatcher per combination of the two scopes
// (index: 1 for tickets:read, 2 for reports:read), since the catalogue a
// caller sees depends on its token.
struct OAuthFront {
  // The dispatcher is built on the catalogue and the catalogue on the text. Members are destroyed
  // in reverse order, so the dependent one goes first, and the pointers keep their targets at a
  // fixed address.
  struct Face {
    std::string text;
    std::unique_ptr<protocol::json::Data> catalogue;
    std::unique_ptr<protocol::Dispatcher> dispatcher;
  };

  // `policy` is taken from `resource`, so `resource` has to stay declared before it: members are
  // initialised in declaration order, whatever this list says.
  OAuthFront(const OAuthOptions& o, std::shared_ptr<KeyStore> k, std::string_view catalogue)
      : resource(o), policy(resource.tokenPolicy()), keys(std::move(k)), allowBasic(o.allowBasic) {
    protocol::Offer offer = httpOffer();
    // The catalogue differs with the token, so a shared cache must not hand one caller's copy to
    // another.
    offer.catalogueScope = protocol::CacheScope::Private;
    // The index is read as two bits: 0 is no scope, 1 and 2 are one scope each, 3 is both. The
    // filter uses toolAllowed(), the same rule oauthCall() applies when a tool is called, so list
    // and enforcement agree.
    for (size_t i = 0; i < faces.size(); ++i) {
      TokenGrant grant;
      if (i & 1) grant.scopes.emplace_back(kTicketsScope);
      if (i & 2) grant.scopes.emplace_back(kReportsScope);
      Face& f = faces[i];
      f.text = filteredCatalogue(catalogue, [&](std::string_view tool) { return toolAllowed(tool, grant); });
      f.catalogue = std::make_unique<protocol::json::Data>(protocol::json::Data::raw(f.text));
      f.dispatcher = std::make_unique<protocol::Dispatcher>(offer, *f.catalogue);
    }
  }

  const protocol::Dispatcher& dispatcherFor(const TokenGrant& g) const {
    // Must build the index the way the constructor does: a grant with only the reports scope gives
    // 0 | 2 and picks faces[2].
    return *faces[(g.allows(kTicketsScope) ? 1 : 0) | (g.allows(kReportsScope) ? 2 : 0)].dispatcher;
  }
  // Callers who are not OAuth's (the tokens file, Basic) see every tool.
  const protocol::Dispatcher& full() const { return *faces[3].dispatcher; }

  ProtectedResource resource;
  TokenPolicy policy;
  std::shared_ptr<KeyStore> keys;
  bool allowBasic;
  std::array<Face, 4> faces;
};

}  // namespace

// The state behind Server, and the host that connections call back into. start() fills it in
// before run() starts the threads; afterwards the members that change are atomics, are guarded by
// the mutex, or stay on the accepting thread.
struct Server::Impl final : ConnectionHost {
  ServerConfig config;
  ToolHost tools;
  std::unique_ptr<OAuthFront> oauth;  // null: OAuth is off
  AccessPolicy access{{}, true};
  LoginThrottle throttle;
  std::unique_ptr<TokenSet> tokens;
  std::unique_ptr<HangupWatch> watch;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<asio::ssl::context> tls;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> cut{0};
  size_t ioThreads = 1;
  // Read back from the bound socket, so it holds the real port even if port 0 was configured and
  // the system chose one.
  int port = 0;

  std::mutex mutex;  // the counts and the list below
  // Admitted connections not yet closed. admit() adds one here and one under the address, closed()
  // takes both back, so the two calls must pair up.
  size_t open = 0;
  std::unordered_map<std::string, size_t> perAddress;
  // Weak, so the list does not keep a finished connection alive; drainAll() uses it to reach the
  // live ones.
  std::vector<std::weak_ptr<Connection>> connections;
  Clock::time_point lastRefusalNote{};

  // Last, so that they go first: their handlers hold connections, which
  // report to the members above as they go. One I/O context per thread,
  // each connection on one of them: no locks between the threads for a
  // connection's own work. The first also accepts.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  // Needs no lock: accept() is its one user and runs on the first context.
  size_t nextIoc = 0;
  // Without these guards a context with nothing to do would return from run() before its first
  // connection arrived.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  asio::io_context& acceptIoc() { return *iocs.front(); }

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
  // Called once for each admitted connection; an extra call would wrap the unsigned counts. The
  // entry is erased at zero, so the map does not grow with the number of addresses ever seen.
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
  // OAuth's part of a POST: an answer, a job, or nothing when the caller
  // goes the way of the tokens file or Basic.
  std::optional<Handled> oauthGate(const Request& req, std::string_view authorization, const TokenStore& tokenSet,
                                   Respond& later);
  // On a worker. `call`: the tools/call it ran, for an answer if it is cut.
  Answer oauthCall(std::string_view token, const RequestHead& head, std::string_view body, CallContext& ctx,
                   std::optional<protocol::DeferredCall>& call);
  Answer unauthorized(Answer a) const;
  RequestHead headOf(const Request& req) const;
};

// Turns an answer into a 401 and adds one WWW-Authenticate field per scheme on offer; the body is
// kept. With OAuth on, Basic is advertised only if it was allowed.
Answer Server::Impl::unauthorized(Answer a) const {
  a.status = 401;
  if (!oauth) {
    a.headers.emplace_back("WWW-Authenticate", std::string(kBasicChallenge));
    a.headers.emplace_back("WWW-Authenticate", std::string(kBearerChallenge));
    return a;
  }
  a.headers.emplace_back("WWW-Authenticate", oauth->resource.challenge());
  if (oauth->allowBasic) a.headers.emplace_back("WWW-Authenticate", std::string(kBasicChallenge));
  return a;
}

void Server::Impl::accept() {
  // The context for the next socket is chosen before it arrives, in turn: with two contexts 0, 1,
  // 0, 1. The handler itself still runs on the acceptor's context.
  asio::io_context& home = *iocs[nextIoc++ % iocs.size()];
  acceptor->async_accept(home, [this](boost::system::error_code ec, tcp::socket socket) {
    // Returning without a new accept() ends the loop, which is how a closed listener stops taking
    // connections.
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: the connections that hold them end
      // by their time limits, so try again shortly rather than spin.
      retry->expires_after(std::chrono::milliseconds(50));
      retry->async_wait([this](boost::system::error_code e) {
        if (!e && acceptor->is_open()) accept();
      });
      return;
    }
    admit(std::move(socket));
    // Re-armed after admit(), so a single accept is pending at a time and admissions do not
    // overlap.
    accept();
  });
}

void Server::Impl::admit(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  // The peer has gone already. Nothing was counted yet, so the socket can simply be dropped.
  if (ec) return;
  std::string address = peer.address().to_string();
  {
    std::lock_guard lock(mutex);
    // operator[] creates a zero entry for a new address. The refusal path below erases it again,
    // or refused addresses would pile up in the map.
    size_t& mine = perAddress[address];
    if (open >= config.options.maxConnections || mine >= kMaxConnectionsPerAddress) {
      if (mine == 0) perAddress.erase(address);
      const auto now = Clock::now();
      // One note per ten seconds, so a flood of refused connections does not become a flood of log
      // lines.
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
  // Sends small answers at once instead of waiting to fill a packet. A failure is ignored, since
  // the connection works without it.
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = makeConnection(std::move(socket), tls.get(), *this, std::move(address));
  {
    std::lock_guard lock(mutex);
    // Expired entries are swept now and then, not at each admission. With 10 open connections the
    // threshold is 2 * 10 + 64 = 84, so the sweep comes at 85 entries.
    if (connections.size() > 2 * open + 64) {
      std::erase_if(connections, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    }
    connections.push_back(conn);
  }
  conn->start();
}

void Server::Impl::drainAll() {
  // Strong references are collected under the lock and drained after it is released: a connection
  // that ends calls closed(), which takes the same mutex, and that mutex is not recursive.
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
  // Holds against DNS rebinding: a page whose own name is made to resolve to this machine still
  // sends that name as Host.
  if (!access.hostAllowed(view(req[bhttp::field::host]))) {
    return plain(403, "forbidden: this server answers only to a loopback host name\n");
  }
  // A missing Origin passes, because clients that are not browsers usually send none.
  if (req.count(bhttp::field::origin) == 1 && !access.originAllowed(view(req[bhttp::field::origin]))) {
    return plain(403, "forbidden: origin not allowed\n");
  }
  return std::nullopt;
}

Handled Server::Impl::handle(const Request& req, const std::string&, RequestNote& note, Respond later) {
  const std::string_view target = view(req.target());
  // Without a '?' find() gives npos and substr() takes the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  // A page from an allowed origin may read the answer.
  std::string origin;
  if (req.count(bhttp::field::origin) == 1 && req.count(bhttp::field::host) <= 1) {
    const std::string_view o = view(req[bhttp::field::origin]);
    if (access.hostAllowed(view(req[bhttp::field::host])) && access.originAllowed(o)) origin = std::string(o);
  }
  // Captures the origin by copy, since for a POST it may run from a worker's callback after this
  // function has returned. Vary keeps a cache from serving an answer marked for one origin to
  // another.
  auto withCors = [origin](Answer& a) {
    if (origin.empty()) return;
    a.headers.emplace_back("Access-Control-Allow-Origin", origin);
    a.headers.emplace_back("Vary", "Origin");
  };
  Handled h;
  const bool get = req.method() == bhttp::verb::get || req.method() == bhttp::verb::head;
  if (path == "/healthz") {
    // Needs no credentials and no Host check, so a probe can reach it under whatever name it uses.
    h.now = get ? plain(200, "ok") : plain(404, "not found\n");
    // A replica that cannot check tokens yet is not one to send callers to.
    if (get && oauth) {
      if (const KeyStore::Status st = oauth->keys->status(); !st.ready) {
        h.now = plain(503, "not ready: " + st.detail + "\n");
        h.now->headers.emplace_back("Retry-After", std::to_string(kNoKeysRetryAfterSeconds));
      }
    }
  } else if (oauth && isResourceMetadataPath(path)) {
    // Public by design: a client reads it before it has any credentials.
    if (get) {
      h.now = json(200, oauth->resource.metadataDocument());
    } else {
      h.now = plain(405, "method not allowed: use GET\n");
      h.now->headers.emplace_back("Allow", "GET");
    }
  } else if (path != "/mcp") {
    h.now = plain(404, "not found\n");
  } else if (req.method() == bhttp::verb::post) {
    // A deferred answer gets its CORS headers through this wrapper, an immediate one at the end of
    // this function, so neither path adds them twice.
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
    // Lets the browser reuse the preflight result for 600 seconds, ten minutes.
    a.headers.emplace_back("Access-Control-Max-Age", "600");
    h.now = std::move(a);
  } else {
    Answer a = plain(405, "method not allowed: use POST\n");
    a.headers.emplace_back("Allow", "POST");
    h.now = std::move(a);
  }
  // Refusals get the headers too, so a page from an allowed origin can read why it was turned
  // away.
  if (h.now) withCors(*h.now);
  return h;
}

// Copies the values out of the request, because oauthGate() moves the result into a job that may
// outlast it.
RequestHead Server::Impl::headOf(const Request& req) const {
  // A list header (Accept) is every field joined; any other is its first.
  auto header = [&req](std::string_view name, bool list = false) {
    Header h;
    for (auto [it, end] = req.equal_range(boost::beast::string_view(name.data(), name.size())); it != end;
         ++it) {
      // The count goes on past the first field, so repeats stay visible. Two Accept fields "a" and
      // "b" become "a,b" with count 2; two Content-Type fields keep the first value, also with
      // count 2.
      if (h.count++ > 0) {
        if (!list) continue;
        h.value += ',';
      }
      h.value += view(it->value());
    }
    return h;
  };
  return RequestHead{.accept = header("Accept", true),
                     .contentType = header("Content-Type"),
                     .protocolVersion = header("MCP-Protocol-Version"),
                     .method = header("Mcp-Method"),
                     .name = header("Mcp-Name")};
}

// Page check, credentials, JSON-RPC dispatch, then a worker for a tool call. The order matters: a
// foreign page is turned away before its credentials are looked at, and no body is dispatched for
// an unknown caller.
Handled Server::Impl::handlePost(const Request& req, RequestNote& note, Respond later) {
  if (auto refused = allowedPage(req)) return {.now = std::move(*refused)};
  // With two sets of credentials, a proxy and this server could each go by a different one.
  if (req.count(bhttp::field::authorization) > 1) {
    return {.now = plain(400, "bad request: more than one Authorization header\n")};
  }
  const std::string_view authorization = view(req[bhttp::field::authorization]);
  // One set for the whole request, whatever a SIGHUP does meanwhile.
  const auto tokenSet = tokens->current();
  if (oauth) {
    // When the gate returns nothing it has not moved from `later`, so the code below can still use
    // it.
    if (auto h = oauthGate(req, authorization, *tokenSet, later)) return std::move(*h);
  }
  auto caller = authenticate(authorization, *tokenSet);
  if (!caller) return {.now = unauthorized(plain(401, "unauthorized\n"))};
  note.caller = caller->logName();
  // Under OAuth, a caller who gets this far came by the tokens file or by Basic, hence the full
  // catalogue.
  Reply reply = answerPost(oauth ? oauth->full() : dispatcherFor(tools.catalogue), headOf(req), req.body());
  // The log fields are copied now because `reply` is moved from below.
  note.rpcMethod = reply.rpcMethod;
  note.tool = reply.tool;
  note.version = reply.version;
  note.traceId = reply.traceId;
  // A trace id from the message itself wins. The header is a fallback, and a repeated one is
  // ignored as ambiguous.
  if (note.traceId.empty() && req.count("traceparent") == 1) {
    note.traceId = protocol::traceIdOf(view(req["traceparent"])).value_or("");
  }
  // Whatever needs no tool run is answered right here on the I/O thread; the rest becomes a job.
  if (!reply.call) return {.now = answerOf(std::move(reply))};
  protocol::DeferredCall call = std::move(*reply.call);
  const bool basic = caller->kind == Caller::Kind::Basic;
  if (basic) {
    // Checked before a worker is taken, so a blocked user costs no help desk request. The key is
    // the user name, the same one done() reports a refusal under.
    if (auto wait = throttle.blocked(caller->user)) {
      Answer a = json(429, call.error(kTooManyRefusals, "Too many refused logins: try again later"));
      a.headers.emplace_back("Retry-After", std::to_string(wait->count()));
      return {.now = std::move(a)};
    }
  }
  // A copy for this call alone: a Basic caller's name and password replace the configured ones in
  // it, while token callers run with the configured account.
  helpdesk::Settings settings = config.settings;
  std::string user;
  if (basic) {
    user = caller->user;
    settings.user = caller->user;
    settings.pass = caller->pass.str();
  }
  auto params = call.params;
  // Runs when the call ends. The cut case is tested first, since a call stopped by its time limit
  // has no result to report. `call` is captured by copy because the busy answer below still needs
  // it.
  auto done = [this, later = std::move(later), call, basic, user = std::move(user)](CallOutcome o) {
    Answer a;
    if (o.cut) {
      ++cut;
      a = json(504, call.error(kCallCut, "Gateway Timeout: the call ran past its time limit"));
    } else if (basic && o.loginRefused) {
      // Feeds the throttle that was consulted above, so repeated refusals for this user lead to a
      // 429.
      throttle.refused(user);
      a = unauthorized(json(401, call.error(kRefusedLogin, "Unauthorized: the help desk refused the login")));
    } else {
      a = answerOf(callReply(call, o.result));
      // A tool that failed still yields a regular reply, so the flag is set beside it to tell the
      // two apart.
      a.toolError = isToolErrorResult(o.result);
    }
    a.helpdeskTime = std::chrono::duration_cast<std::chrono::microseconds>(o.helpdeskTime);
    later(std::move(a));
  };
  auto job = workers->submit(
      std::move(settings),
      [this, params = std::move(params)](CallContext& ctx) { return tools.call(params, ctx); },
      std::move(done));
  // No job means the pool did not take the call. The callback will not run then, so the busy
  // answer has to be given here.
  if (!job) return {.now = answerOf(busyReply(call))};
  return {.job = std::move(job)};
}

std::optional<Handled> Server::Impl::oauthGate(const Request& req, std::string_view authorization,
                                               const TokenStore& tokenSet, Respond& later) {
  // An empty token stands for no Authorization, another scheme, or "Bearer" with nothing behind
  // it.
  const std::string_view token = bearerToken(authorization);
  if (token.empty()) {
    // Basic goes on as before only when asked for; anything else is met
    // with the challenge that leads a client to sign in.
    auto caller = authenticate(authorization, tokenSet);
    if (caller && oauth->allowBasic) return std::nullopt;
    return Handled{.now = unauthorized(plain(401, "unauthorized: sign in\n"))};
  }
  // The tokens file first: scripts and CI keep their static tokens.
  if (tokenSet.match(token) != 0) return std::nullopt;
  // The rest of the request runs on a worker: checking the token may wait
  // for the issuer's keys to be fetched again, and the catalogue depends on
  // what the token allows. The token is wiped with the job.
  auto secret = std::make_shared<Secret>(std::string(token));
  // Carries the results from the worker's function to the completion callback: the job itself
  // returns just a string, which this path leaves empty. `call` is filled in while the tool runs
  // and lets a cut be answered as a JSON-RPC error.
  struct Outcome {
    std::optional<Answer> answer;
    std::optional<protocol::DeferredCall> call;
  };
  auto outcome = std::make_shared<Outcome>();
  // Head and body are copied in, since the request belongs to the connection and the job may run
  // after this function has returned.
  auto run = [this, secret, outcome, head = headOf(req), body = std::string(req.body())](CallContext& ctx) {
    outcome->answer = oauthCall(secret->str(), head, body, ctx, outcome->call);
    return std::string();
  };
  auto done = [this, later = std::move(later), outcome](CallOutcome o) {
    if (!o.ran) return later(plain(503, "abandoned\n"));  // the client has gone; nobody reads it
    if (o.cut) {
      ++cut;
      // If oauthCall() had produced its answer, its note is kept so the log still names the
      // caller; otherwise there is none to carry over.
      std::optional<RequestNote> note = outcome->answer ? outcome->answer->note : std::nullopt;
      Answer a = outcome->call
                     ? json(504, outcome->call->error(kCallCut, "Gateway Timeout: the call ran past its time limit"))
                     : plain(504, "gateway timeout\n");
      a.note = std::move(note);
      return later(std::move(a));
    }
    // No answer although the job ran and was not cut means it ended without a result, so the
    // client gets a plain 500.
    later(outcome->answer ? std::move(*outcome->answer) : plain(500, "internal error\n"));
  };
  // The configured account is used as it is; the OAuth user decides which tools may run, not the
  // help desk login.
  auto job = workers->submit(config.settings, std::move(run), std::move(done));
  if (!job) {
    // Plain text and not a JSON-RPC error: the body has not been parsed at this point, so there is
    // no call to address one to.
    Answer a = plain(503, "server busy: try again shortly\n");
    a.headers.emplace_back("Retry-After", "1");
    return Handled{.now = std::move(a)};
  }
  return Handled{.job = std::move(job)};
}

Answer Server::Impl::oauthCall(std::string_view token, const RequestHead& head, std::string_view body,
                               CallContext& ctx, std::optional<protocol::DeferredCall>& call) {
  RequestNote note;
  auto grant = validateAccessToken(token, oauth->policy, *oauth->keys, std::chrono::system_clock::now());
  if (!grant) {
    Answer a;
    // Without keys the token could not be judged at all. A 503 with Retry-After asks the client to
    // come back, where a 401 would send it through a new sign-in.
    if (grant.error().kind == TokenRefusal::Kind::NoKeys) {
      a = plain(503, "service unavailable: the identity provider's keys are not known yet\n");
      a.headers.emplace_back("Retry-After", std::to_string(kNoKeysRetryAfterSeconds));
    } else {
      a = plain(401, "unauthorized: invalid token\n");
      a.headers.emplace_back("WWW-Authenticate", oauth->resource.invalidTokenChallenge());
    }
    note.caller = "oauth=-";
    // The precise reason goes to the log; the client is told only that the token is invalid.
    if (config.log) writeLogLine("deskrelay: access token refused: " + grant.error().reason + "\n");
    a.note = std::move(note);
    return a;
  }
  // A grant without a client shows a dash: "oauth=USER,client=-".
  note.caller = "oauth=" + grant->user + ",client=" + (grant->client.empty() ? "-" : grant->client);
  Reply reply = answerPost(oauth->dispatcherFor(*grant), head, body);
  note.rpcMethod = reply.rpcMethod;
  note.tool = reply.tool;
  Answer a;
  if (!reply.call) {
    a = answerOf(std::move(reply));
  } else if (!toolAllowed(reply.call->tool, *grant)) {
    // The filtered catalogue hides the tool but does not stop a caller from naming it, so the
    // scope is enforced here. The challenge names the scope to ask for.
    const std::string_view scope = scopeForTool(reply.call->tool);
    a = json(403, reply.call->error(kInsufficientScope, "Forbidden: this tool needs the scope " + std::string(scope)));
    a.headers.emplace_back("WWW-Authenticate", oauth->resource.insufficientScopeChallenge(scope));
  } else {
    // Published before the tool runs, so the completion callback can address its 504 to this call
    // if the time limit strikes. It is a copy, as `reply.call` is used again on the next line.
    call = reply.call;
    a = answerOf(callReply(*reply.call, tools.call(reply.call->params, ctx)));
  }
  a.note = std::move(note);
  return a;
}

std::chrono::milliseconds Server::callLimit(const helpdesk::Settings& settings) {
  // Zero or less means no configured timeout, and 60 seconds are assumed. The limit is then
  // kRequestsPerCall * 60 + 1 seconds; the spare second gives the requests' own timeouts a chance
  // to end the call first.
  const long each = settings.timeoutSeconds > 0 ? settings.timeoutSeconds : 60;
  return std::chrono::seconds(kRequestsPerCall * each + 1);
}

// Does what can fail before serving: certificates, address, port, keys. The first failure returns
// its reason, and the half-built server is destroyed on the way out.
std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerConfig config, ToolHost tools,
                                                                  TransportFactory transports) {
  std::unique_ptr<Server> server(new Server());
  server->impl_ = std::make_unique<Impl>();
  Impl& s = *server->impl_;
  const Options& o = config.options;
  // Decides two things: whether plain HTTP needs an explicit flag, and, further down, how
  // AccessPolicy judges Host names.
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
    // This list governs TLS 1.2; OpenSSL keeps the TLS 1.3 suites in a separate setting.
    if (SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL") != 1) {
      return std::unexpected("TLS: " + sslError());
    }
    // Empties the error queue so that a failure below reports its own cause.
    ERR_clear_error();
    // Reads a PEM chain, the server's certificate first and any intermediates after it.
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

  // An IPv6 host gets its brackets back for messages: "::1" with port 8443 shows as "[::1]:8443".
  const std::string shown = (o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host) + ":" +
                            std::to_string(o.port);
  s.ioThreads = effectiveIoThreads(o.ioThreads);
  // The 1 is a concurrency hint: a single thread runs each context.
  for (size_t i = 0; i < s.ioThreads; ++i) s.iocs.push_back(std::make_unique<asio::io_context>(1));
  s.retry.emplace(s.acceptIoc());
  boost::system::error_code ec;
  tcp::resolver resolver(s.acceptIoc());
  const auto found = resolver.resolve(o.host, std::to_string(o.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  // Only the first address is used, so a name that resolves to several listens on one of them.
  const tcp::endpoint at = found.begin()->endpoint();
  s.acceptor.emplace(s.acceptIoc());
  // SO_REUSEADDR only (a restart need not wait for old connections);
  // never SO_REUSEPORT, which would let another process share the port.
  if (s.acceptor->open(at.protocol(), ec); ec) return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (s.acceptor->bind(at, ec); ec) {
    if (ec == asio::error::address_in_use) return std::unexpected(shown + " is already in use");
    return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  }
  // From here on the system queues incoming connections; they wait in the backlog until run()
  // starts accepting.
  if (s.acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on " + shown + ": " + ec.message());
  }
  s.port = s.acceptor->local_endpoint(ec).port();

  auto watch = HangupWatch::start();
  if (!watch) return std::unexpected(watch.error());
  s.watch = std::move(*watch);
  // Built from `o`, which refers into `config`, so this has to come before `config` is moved away.
  s.access = AccessPolicy(o.allowOrigins, loopback, o.allowHosts);
  s.workers = std::make_unique<WorkerPool>(config.workers, config.queue, std::move(transports),
                                           callLimit(config.settings), config.metrics);
  s.tokens = std::make_unique<TokenSet>(std::move(config.tokens));
  // Leaves `config` and `o` moved from; the code after this reads s.config instead.
  s.config = std::move(config);
  s.tools = std::move(tools);
  if (s.config.options.oauth.enabled()) {
    if (!s.config.keys) return std::unexpected(std::string("OAuth needs the issuer's key store"));
    // Comes after s.tools is set, because the per-scope catalogues are filtered from it.
    s.oauth = std::make_unique<OAuthFront>(s.config.options.oauth, s.config.keys, s.tools.catalogue);
  }
  return server;
}

Server::~Server() {
  if (impl_) stop();
}

int Server::port() const { return impl_->port; }
bool Server::tls() const { return impl_->tls != nullptr; }
size_t Server::cutCalls() const { return impl_->cut.load(); }
std::expected<void, std::string> Server::reloadTokens(const std::string& path) {
  // Requests in progress keep the set they took at their start; later ones see the new one.
  return impl_->tokens->reload(path);
}

void Server::run() {
  Impl& s = *impl_;
  // Every context runs until stop(), and then until its work is done.
  for (auto& ioc : s.iocs) s.keepRunning.push_back(asio::make_work_guard(*ioc));
  // Posted, not called, so that the acceptor and nextIoc are touched from the first context's
  // thread. The check covers a stop() that came before run().
  asio::post(s.acceptIoc(), [&s] {
    if (!s.stopping_.load()) s.accept();
  });
  auto loop = [&s](asio::io_context& ioc) {
    // A handler that throws (memory) costs its connection, not the server.
    while (true) {
      // run() may be called again after an exception without a restart of the context, so the loop
      // picks up the remaining handlers.
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        writeLogLine(std::string("deskrelay: ") + e.what() + "\n");
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1: the calling thread serves the first context itself, so one I/O thread means no
  // extra thread.
  for (size_t i = 1; i < s.iocs.size(); ++i) threads.emplace_back(loop, std::ref(*s.iocs[i]));
  loop(s.acceptIoc());
  for (auto& t : threads) t.join();
  // Reached once the loops have ended; queued calls are finished before run() returns.
  s.workers->shutdown();
}

void Server::stop() {
  Impl& s = *impl_;
  // exchange() lets the first caller through and makes later ones no-ops. The contexts are missing
  // when start() failed early, and then there is nothing to stop.
  if (s.stopping_.exchange(true) || s.iocs.empty()) return;
  // Returns without waiting: the work happens on the accepting thread, the one that uses the
  // acceptor and the timer. Dropping the guards lets each run() return once its connections have
  // finished.
  asio::post(s.acceptIoc(), [&s] {
    boost::system::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    s.retry->cancel();
    s.drainAll();
    for (auto& g : s.keepRunning) g.reset();
  });
}

}  // namespace deskrelay::http
