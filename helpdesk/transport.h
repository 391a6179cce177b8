// One HTTP POST to the help desk. The answer body is handed to `body` chunk
// by chunk as it arrives, so the caller decides whether anything is kept.
// The status is never judged and a body cut short is used as far as it came;
// the error case means no answer arrived (the text is the HTTP client's own
// message, never holding a password or a URL's user-info).
#ifndef DESKRELAY_HELPDESK_TRANSPORT_H_
#define DESKRELAY_HELPDESK_TRANSPORT_H_

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "helpdesk/settings.h"

namespace deskrelay::helpdesk {

using ChunkSink = std::function<void(std::string_view chunk)>;

struct HttpRequest {
  std::string_view url;
  std::string_view contentType;
  std::string_view cookie;  // sent as "Cookie" only when not empty
  std::string_view body;
};

struct HttpAnswer {
  std::string setCookie;  // first "Set-Cookie" value, whole; empty if none
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<HttpAnswer, std::string> post(const HttpRequest& req,
                                                      const ChunkSink& body) = 0;
};

// libcurl, one handle for the process so connections and TLS sessions are
// reused. Verifies the peer; plain http only to a loopback host.
std::unique_ptr<Transport> makeCurlTransport(const Settings& settings);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_TRANSPORT_H_
