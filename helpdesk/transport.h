// One HTTP POST to the help desk. The answer body is handed to `body` chunk
// by chunk as it arrives, so the caller decides whether anything is kept.
// The result says what happened and judges nothing: the status is never
// looked at, and whether a body cut short or a time limit is a failure is
// the caller's rule. Every message is the HTTP client's own (or ours when
// nothing was sent); none holds a password or a URL's user-info, because the
// credentials never reach the client inside the URL.
#ifndef DESKRELAY_HELPDESK_TRANSPORT_H_
#define DESKRELAY_HELPDESK_TRANSPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "helpdesk/settings.h"

namespace deskrelay::helpdesk {

using ChunkSink = std::function<void(std::string_view chunk)>;

struct HttpRequest {
  std::string_view url;
  std::string_view contentType;
  std::string_view cookie;  // sent as "Cookie" only when not empty
  std::string_view body;
};

// The head and the whole body arrived: the length was met, the chunked
// encoding ended, or the peer closed a body that announced no length.
struct Complete {
  std::string setCookie;  // first "Set-Cookie" value, whole; empty if none
};

// The head arrived, then the transfer broke off in the body (fewer bytes
// than announced, a broken chunked encoding, a reset connection).
struct CutShort {
  std::string setCookie;
  std::string message;
};

enum class NoAnswerCause {
  ClientUnavailable,  // libcurl could not be loaded or set up
  Refused,            // the URL cannot be used; nothing was sent
  Network,            // resolving, connecting, TLS or the exchange failed before a head
};

// No head of an answer arrived.
struct NoAnswer {
  NoAnswerCause cause;
  std::string message;
};

// The request's own time limit passed, before or after the head.
struct TimedOut {
  bool headArrived;
  std::string message;
};

using PostOutcome = std::variant<Complete, CutShort, NoAnswer, TimedOut>;

class Transport {
 public:
  virtual ~Transport() = default;
  // A sink that throws ends the transfer; the exception propagates.
  virtual PostOutcome post(const HttpRequest& req, const ChunkSink& body) = 0;
};

// A libcurl handle owned by the returned transport, so connections and TLS
// sessions are reused across its calls; make one per owner (a transport is
// not for concurrent use). Verifies the peer; plain http only to a loopback
// host.
//
// `abandoned`, when given, is asked during each transfer (about once a
// second, and as data moves); true ends the transfer at once (its outcome is
// NoAnswer or CutShort): the caller no longer wants the answer.
using AbandonCheck = std::function<bool()>;
std::unique_ptr<Transport> makeCurlTransport(const Settings& settings, AbandonCheck abandoned = {});

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_TRANSPORT_H_
