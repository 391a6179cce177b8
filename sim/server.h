// The help desk's web service: POST /ws/services/General/WSGeneral.php on
// 127.0.0.1, with the operations login and getSqlQueryResult, the session
// check, and the fault modes that the tests use.
#ifndef DESKRELAY_SIM_SERVER_H_
#define DESKRELAY_SIM_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sim/database.h"

namespace httplib {
class Server;
}

namespace deskrelay::sim {

inline constexpr std::string_view kEndpointPath = "/ws/services/General/WSGeneral.php";
inline constexpr std::string_view kSessionCookie = "PHPSESSID";

enum class FaultScope { All, Login, Query };

struct ServiceOptions {
  std::string user = "demo";
  std::string password = "demo";
  // Fault modes, applied to the requests that `faultOn` selects.
  bool hang = false;      // read the request, never answer
  int64_t delayMs = 0;    // wait this long before answering
  int status = 0;         // answer with this HTTP status (the body unchanged)
  bool truncate = false;  // announce the whole body, send half, close
  bool noLength = false;  // no Content-Length: the body ends when the connection closes
  FaultScope faultOn = FaultScope::All;
  bool verbose = false;  // one line per request on standard error
};

// What the service answers to one request body, before the fault modes.
struct Reply {
  int status = 200;
  std::string body;
  std::string setCookie;  // empty: no Set-Cookie header
  std::string operation;  // "login", "getSqlQueryResult", or what came
};

// The SOAP operations on the database, without HTTP: testable on its own.
class Service {
 public:
  Service(Database& db, ServiceOptions options);
  Reply handle(std::string_view requestBody, std::string_view cookieHeader);
  const ServiceOptions& options() const { return options_; }

 private:
  Reply login(std::string_view body);
  Reply query(std::string_view body, std::string_view cookieHeader);

  Database& db_;
  ServiceOptions options_;
  std::mutex dbMutex_;  // one batch at a time, as one connection runs them
  std::mutex sessionsMutex_;
  std::unordered_map<std::string, std::string> sessions_;  // token -> session id
  std::deque<std::string> sessionOrder_;                   // oldest first, for the cap
};

// A fresh random hex text of 2 * bytes characters.
std::string randomHex(size_t bytes);

class HttpServer {
 public:
  // TLS when both paths are given.
  HttpServer(Service& service, const std::string& tlsCert, const std::string& tlsKey);
  ~HttpServer();
  // Binds 127.0.0.1:port (0: a free port). Returns the port.
  std::expected<int, std::string> bind(int port);
  std::string url() const;
  void serve();  // until stop()
  void stop();

 private:
  void waitUnlessStopped(std::chrono::milliseconds d);  // forever when d < 0

  Service& service_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> http_;
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  bool serving_ = false;  // serve() has gone past its stop check
};

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_SERVER_H_
