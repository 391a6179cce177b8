// The stdio connector's one HTTP client, made on first use.
#include "app/connectors.h"

namespace deskrelay::app {

std::expected<helpdesk::HelpDesk, std::string> StdioConnector::helpDesk() {
  if (!transport_) transport_ = helpdesk::makeCurlTransport(settings_);
  if (!transport_) return std::unexpected(std::string("no HTTP client available"));
  return helpdesk::HelpDesk{*transport_, settings_};
}

}  // namespace deskrelay::app
