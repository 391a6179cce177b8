#include "sim/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "sim/soap.h"
#include "sim/task_queue.h"

namespace deskrelay::sim {
namespace {

constexpr size_t kMaxSessions = 100'000;
// A thread a connection, as many as clients open: a pool of 64 callers each
// keeping a connection alive must not queue behind one another. The cap only
// keeps a runaway client from taking every thread the machine allows (the
// tests share it); past it, connections wait for a free thread.
constexpr size_t kMaxConnectionThreads = 1024;
// Apache's defaults, which a PHP help desk most likely runs behind: a
// kept-alive connection serves up to 100 requests, idle up to 5 s.
constexpr size_t kKeepAliveRequests = 100;
constexpr time_t kKeepAliveSeconds = 5;
constexpr const char* kContentType = "text/xml; charset=utf-8";

Reply fault(std::string_view code, std::string_view message, std::string operation) {
  Reply r;
  r.status = 500;
  r.body = faultResponse(code, message);
  r.operation = std::move(operation);
  return r;
}

// The value of `name` among the pairs of a Cookie header, or nullopt.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string randomHex(size_t bytes) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(gen() & 0xFF);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

Service::Service(Database& db, ServiceOptions options) : db_(db), options_(std::move(options)) {}

Reply Service::handle(std::string_view body, std::string_view cookieHeader) {
  auto op = soapOperation(body);
  if (!op) return fault("SOAP-ENV:Client", "Requisição SOAP inválida: envelope sem Body.", "");
  if (*op == "login") return login(body);
  if (*op == "getSqlQueryResult") return query(body, cookieHeader);
  return fault("SOAP-ENV:Client", "Operação desconhecida: " + *op, *op);
}

Reply Service::login(std::string_view body) {
  auto user = elementText(body, "login");
  auto pass = elementText(body, "passwd");
  auto company = elementText(body, "company");
  if (!user || !pass || !company)
    return fault("SOAP-ENV:Client", "Requisição de login inválida: login, passwd e company são obrigatórios.",
                 "login");
  if (*user != options_.user || *pass != options_.password)
    return fault("SOAP-ENV:Client", "Falha na autenticação: usuário ou senha inválidos.", "login");
  std::string token = randomHex(16);
  std::string sid = randomHex(16);
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_[token] = sid;
    sessionOrder_.push_back(token);
    while (sessionOrder_.size() > kMaxSessions) {
      sessions_.erase(sessionOrder_.front());
      sessionOrder_.pop_front();
    }
  }
  Reply r;
  r.body = loginResponse(token);
  r.setCookie = std::string(kSessionCookie) + "=" + sid + "; path=/; HttpOnly";
  r.operation = "login";
  return r;
}

Reply Service::query(std::string_view body, std::string_view cookieHeader) {
  const std::string op = "getSqlQueryResult";
  auto token = elementText(body, "auth");
  if (!token || token->empty()) return fault("SOAP-ENV:Client", "Token de autenticação ausente.", op);
  {
    std::lock_guard lock(sessionsMutex_);
    auto it = sessions_.find(*token);
    if (it == sessions_.end())
      return fault("SOAP-ENV:Client", "Token de autenticação inválido ou expirado.", op);
    if (!cookieHeader.empty()) {
      auto sid = cookieValue(cookieHeader, kSessionCookie);
      if (!sid || *sid != it->second)
        return fault("SOAP-ENV:Client", "Sessão não corresponde ao token de autenticação.", op);
    }
  }
  auto xmlValue = elementText(body, "xmlValue");
  if (!xmlValue) return fault("SOAP-ENV:Client", "Parâmetro xmlValue ausente.", op);
  auto sql = elementText(*xmlValue, "dsquery");
  if (!sql) return fault("SOAP-ENV:Client", "Documento xmlValue sem o elemento dsquery.", op);

  XmlRowsSink sink;
  std::expected<void, std::string> ran;
  {
    std::lock_guard lock(dbMutex_);
    ran = db_.runBatch(*sql, sink);
  }
  if (!ran) return fault("SOAP-ENV:Server", ran.error(), op);
  Reply r;
  r.body = sink.finish();
  r.operation = op;
  return r;
}

HttpServer::HttpServer(Service& service, const std::string& tlsCert, const std::string& tlsKey)
    : service_(service) {
  if (!tlsCert.empty() && !tlsKey.empty()) {
    http_ = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), tlsKey.c_str());
    tls_ = true;
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  http_->new_task_queue = [] { return new GrowingPool(kMaxConnectionThreads); };
  http_->set_keep_alive_max_count(kKeepAliveRequests);
  http_->set_keep_alive_timeout(kKeepAliveSeconds);
  // A client that reads a large answer slowly must not have it cut short.
  http_->set_write_timeout(300, 0);
  // Without TCP_NODELAY the body waits behind the head for the client's
  // delayed ACK: about 40 ms on every answer.
  http_->set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  });
}

HttpServer::~HttpServer() = default;

std::expected<int, std::string> HttpServer::bind(int port) {
  if (!http_->is_valid()) return std::unexpected("cannot set up the server (TLS certificate or key unreadable?)");
  http_->Post(std::string(kEndpointPath), [this](const httplib::Request& req, httplib::Response& res) {
    const ServiceOptions& o = service_.options();
    auto started = std::chrono::steady_clock::now();
    // Which operation is it? The fault modes may apply to one kind only.
    auto op = soapOperation(req.body).value_or("");
    bool faulty = o.faultOn == FaultScope::All || (o.faultOn == FaultScope::Login && op == "login") ||
                  (o.faultOn == FaultScope::Query && op == "getSqlQueryResult");
    // Said on arrival, before the wait: the sign that a request reached the
    // help desk and is being held.
    if (faulty && o.verbose && (o.hang || o.delayMs > 0)) {
      std::fprintf(stderr, "helpdesk-sim: %s held %s\n", op.empty() ? "request" : op.c_str(),
                   o.hang ? "until stopped" : ("for " + std::to_string(o.delayMs) + " ms").c_str());
    }
    if (faulty && o.hang) {
      waitUnlessStopped(std::chrono::milliseconds(-1));
      res.status = 503;
      return;
    }
    if (faulty && o.delayMs > 0) waitUnlessStopped(std::chrono::milliseconds(o.delayMs));

    Reply reply = service_.handle(req.body, req.get_header_value("Cookie"));
    res.status = faulty && o.status > 0 ? o.status : reply.status;
    if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const size_t total = body->size();
    // With --truncate: announce the whole length, send half, then fail the
    // provider so that the connection is closed mid-body.
    const size_t cut = faulty && o.truncate ? total / 2 : total;
    if (faulty && o.noLength) {
      // Neither a length nor chunks: the closed connection ends the body.
      res.set_header("Connection", "close");
      res.set_content_provider(kContentType, [body](size_t offset, httplib::DataSink& sink) {
        // Failing the provider is how the server is made to close.
        if (offset >= body->size()) return false;
        return sink.write(body->data() + offset, std::min(body->size() - offset, size_t{1} << 20));
      });
    } else {
      res.set_content_provider(total, kContentType,
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;
                                 size_t n = std::min({length, cut - offset, size_t{1} << 20});
                                 return sink.write(body->data() + offset, n);
                               });
    }
    if (o.verbose) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::fprintf(stderr, "helpdesk-sim: %s -> %d, %zu bytes, %lld ms\n", reply.operation.c_str(), res.status,
                   total, static_cast<long long>(ms.count()));
    }
  });
  if (port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return std::unexpected("cannot bind 127.0.0.1 to a free port");
  } else {
    if (!http_->bind_to_port("127.0.0.1", port)) return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  return port_;
}

std::string HttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(kEndpointPath);
}

void HttpServer::serve() {
  {
    std::lock_guard lock(stopMutex_);
    if (stopping_) return;
    serving_ = true;
  }
  http_->listen_after_bind();
}

void HttpServer::stop() {
  bool serving;
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
    serving = serving_;
  }
  stopCv_.notify_all();
  // cpp-httplib ignores a stop() that comes before its accept loop runs, and
  // the server would then never end: wait (boundedly) for the loop first.
  if (serving) {
    for (int i = 0; i < 5000 && !http_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  http_->stop();
}

void HttpServer::waitUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock lock(stopMutex_);
  if (d.count() < 0) {
    stopCv_.wait(lock, [this] { return stopping_; });
  } else {
    stopCv_.wait_for(lock, d, [this] { return stopping_; });
  }
}

}  // namespace deskrelay::sim
