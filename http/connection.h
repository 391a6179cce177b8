// One accepted connection, plain TCP or TLS, driven by Asio on the
// connection's own strand: it reads requests through a RequestReader under
// the time limits, hands each whole request to its host, writes the answer
// and logs it. A request the reader refuses is answered and the connection
// closed without parsing anything more of it. While a tool call runs, the
// client's socket is watched, and a client that goes abandons its call.
#ifndef DESKRELAY_HTTP_CONNECTION_H_
#define DESKRELAY_HTTP_CONNECTION_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/hangup.h"
#include "http/log.h"
#include "http/metrics.h"
#include "http/request_reader.h"
#include "http/workers.h"

namespace deskrelay::http {

using Clock = std::chrono::steady_clock;

// The time limits a connection keeps to (limits.h gives the defaults; tests
// shorten them).
struct Timing {
  std::chrono::milliseconds firstByte, head, body, idle, write, linger;
};
Timing defaultTiming();

// What the log and the metrics say of a request besides its status.
struct RequestNote {
  std::string rpcMethod, tool, caller, traceId, version;
};

struct Answer {
  int status = 200;
  std::string contentType{};  // empty: no body
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  bool close = false;  // close the connection after it
  // A later answer learnt these off the I/O thread (who the caller is).
  std::optional<RequestNote> note{};
  // A tool call's, for the log and the metrics.
  bool toolError = false;
  std::chrono::microseconds helpdeskTime{0};
};

// Gives the answer of a request whose answer comes later; callable once,
// from any thread.
using Respond = std::function<void(Answer)>;

// The outcome of handing a request over: the answer now, or a job that
// will call its answer (and that is abandoned if the client goes first).
struct Handled {
  std::optional<Answer> now{};
  std::shared_ptr<Job> job{};
};

class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual Handled handle(const RequestReader::Request& req, const std::string& client, RequestNote& note,
                         Respond later) = 0;
  virtual bool stopping() const = 0;
  virtual bool logging() const = 0;
  virtual LogFormat logFormat() const { return LogFormat::Text; }
  // Null when the metrics are off.
  virtual Metrics* metrics() const { return nullptr; }
  virtual const Timing& timing() const = 0;
  virtual HangupWatch& hangups() = 0;
  // The connection from `address` has ended (its destructor).
  virtual void closed(const std::string& address) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Starts serving; the connection keeps itself alive while it works.
  virtual void start() = 0;
  // Stopping: a connection between requests closes now; one in a request
  // finishes it and closes after the answer. Callable from any thread.
  virtual void drain() = 0;
};

// `socket` runs on a strand of its own. `tls` null: plain TCP. `address` is
// the client's, already counted by the host.
std::shared_ptr<Connection> makeConnection(boost::asio::ip::tcp::socket socket,
                                           boost::asio::ssl::context* tls, ConnectionHost& host,
                                           std::string address);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_CONNECTION_H_
