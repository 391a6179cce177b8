// How one tool call reaches the help desk. The front end decides the
// transport (stdio: one process-wide HTTP client made on first use; HTTP: the
// worker's own), the credentials and abandonment; a tool only asks for the
// help desk when it is about to send something.
#ifndef DESKRELAY_HELPDESK_CONNECTOR_H_
#define DESKRELAY_HELPDESK_CONNECTOR_H_

#include <expected>
#include <string>

#include "helpdesk/session.h"

namespace deskrelay::helpdesk {

class Connector {
 public:
  virtual ~Connector() = default;
  // The help desk for this call (valid until the call ends), or the error
  // text ("no HTTP client available").
  virtual std::expected<HelpDesk, std::string> helpDesk() = 0;
};

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_CONNECTOR_H_
