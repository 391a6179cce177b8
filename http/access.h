// Which browsers' pages and which host names may reach the server. A page
// from another origin is refused; while listening on loopback only, a Host
// that is not a loopback name (or one named by --allow-host) is refused too,
// since a rebound DNS name would otherwise let a remote page talk to a local
// server.
#ifndef DESKRELAY_HTTP_ACCESS_H_
#define DESKRELAY_HTTP_ACCESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/loopback.h"

namespace deskrelay::http {

using helpdesk::isLoopbackHost;

// "name", "name:port", "[v6]" or "[v6]:port" without its port (and brackets).
std::string_view hostWithoutPort(std::string_view hostPort);

class AccessPolicy {
 public:
  // `allowedHosts`: public names a same-host proxy passes on (with or
  // without a port), taken besides the loopback names.
  AccessPolicy(std::vector<std::string> allowedOrigins, bool loopbackListener,
               std::vector<std::string> allowedHosts = {});

  // The Origin header (absent: always fine).
  bool originAllowed(std::string_view origin) const;
  // The Host header (absent: fine; HTTP/1.0 clients send none).
  bool hostAllowed(std::string_view host) const;

 private:
  std::vector<std::string> allowed_;  // normalised
  std::vector<std::string> hosts_;    // lower case, without a port
  bool loopback_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_ACCESS_H_
