// How each mode's tool calls reach the help desk. Stdio: the settings read
// at start and one HTTP client for the whole process, made on the first tool
// call (so that start-up stays quick) and kept for the next ones. HTTP: the
// help desk the front end hands each call (the caller's credentials on the
// worker's own transport), used as it comes.
#ifndef DESKRELAY_APP_CONNECTORS_H_
#define DESKRELAY_APP_CONNECTORS_H_

#include <expected>
#include <memory>
#include <string>

#include "helpdesk/connector.h"
#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "http/workers.h"

namespace deskrelay::app {

class StdioConnector final : public helpdesk::Connector {
 public:
  explicit StdioConnector(helpdesk::Settings settings) : settings_(std::move(settings)) {}

  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override;
  const helpdesk::Settings& settings() const { return settings_; }

 private:
  helpdesk::Settings settings_;
  std::unique_ptr<helpdesk::Transport> transport_;
};

class HttpConnector final : public helpdesk::Connector {
 public:
  explicit HttpConnector(const http::CallContext& call) : call_(call) {}
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override { return call_.helpDesk(); }

 private:
  const http::CallContext& call_;
};

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_CONNECTORS_H_
