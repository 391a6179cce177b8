// Login and query against the help desk's SOAP service. Every tool call logs
// in afresh and sends its statements with the one Session it got.
#ifndef DESKRELAY_HELPDESK_SESSION_H_
#define DESKRELAY_HELPDESK_SESSION_H_

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "helpdesk/settings.h"
#include "helpdesk/transport.h"

namespace deskrelay::helpdesk {

struct Session {
  std::string token;   // the login's result text, byte for byte; never empty
  std::string cookie;  // first Set-Cookie value of the login, or empty
};

enum class RequestKind { Login, Query };
// Fault: a query answered with a SOAP Fault, or a login answered without a
// token (the help desk refused the credentials).
enum class RequestOutcome { Ok, Fault, CutShort, NoAnswer, TimedOut };

// Told of each request a call sends, when it has ended: the HTTP mode's
// status, log and metrics read it; stdio watches nothing. Called on the
// thread that runs the call.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void requestDone(RequestKind kind, RequestOutcome outcome,
                           std::chrono::steady_clock::duration took) = 0;
};

// What a tool needs to reach the service.
struct HelpDesk {
  Transport& transport;
  const Settings& settings;
  RequestObserver* observer = nullptr;
};

std::string buildLoginSOAP(const Settings& settings);
std::string buildQuerySOAP(std::string_view token, std::string_view sql);

// Errors: "login request failed: ..." when no whole answer arrived (none,
// one cut short in its body, or the time limit), "token not found in login
// response".
std::expected<Session, std::string> qualitorLogin(const HelpDesk& hd);

// Sends one statement; the answer body streams into `body`. Errors:
// "query request failed: ..." (as for the login), or "query fault: ..."
// when the body holds a SOAP Fault. On any error whatever reached `body`
// must be discarded.
std::expected<void, std::string> qualitorQuery(const HelpDesk& hd, const Session& s,
                                               std::string_view sql, const ChunkSink& body);

// One statement of a tool call: its text, made once the login has
// succeeded (so a refused login changes nothing the caller holds), and
// where its answer streams.
struct Query {
  std::function<std::string()> sql;
  ChunkSink body;
};

// What every tool does: logs in, then sends `queries` in order on that one
// session, stopping at the first error, which comes back unchanged.
std::expected<void, std::string> loginAndQuery(const HelpDesk& hd, std::span<const Query> queries);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_SESSION_H_
