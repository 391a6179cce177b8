// deskrelay: start-up and wiring only. With no arguments it is the MCP
// server on standard input and output; see `deskrelay --help`.
#include <unistd.h>

#include <climits>
#include <expected>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chargeability/equipes.h"
#include "chargeability/tool.h"
#include "helpdesk/connector.h"
#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "protocol/cli.h"
#include "protocol/loop.h"
#include "protocol/registry.h"
#include "protocol/rpc.h"
#include "tickets/tools.h"

#ifndef DESKRELAY_VERSION
#define DESKRELAY_VERSION "1.0.0"
#endif
static_assert(std::string_view(DESKRELAY_VERSION) == deskrelay::protocol::kServerVersion,
              "the project version and the initialize result's version must agree");

namespace {

using namespace deskrelay;

void put(int fd, const std::string& text) { protocol::writeAll(fd, text); }

// The stdio connector: the settings read at start, and one HTTP client for
// the whole process, made on the first tool call (so that start-up stays
// quick) and kept for the next ones.
class StdioConnector final : public helpdesk::Connector {
 public:
  explicit StdioConnector(helpdesk::Settings settings) : settings_(std::move(settings)) {}

  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    if (!transport_) transport_ = helpdesk::makeCurlTransport(settings_);
    if (!transport_) return std::unexpected(std::string("no HTTP client available"));
    return helpdesk::HelpDesk{*transport_, settings_};
  }
  const helpdesk::Settings& settings() const { return settings_; }

 private:
  helpdesk::Settings settings_;
  std::unique_ptr<helpdesk::Transport> transport_;
};

// Every tool the server offers, in catalogue order.
protocol::Registry productTools() {
  protocol::Registry registry;
  registry.add(tickets::getChamadoTool());
  registry.add(tickets::pesquisarChamadosTool());
  registry.add(chargeability::relatorioChargeabilityTool());
  return registry;
}

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "deskrelay";
  return std::string(buf, static_cast<size_t>(n));
}

int serve() {
  protocol::defaultSigpipe();
  StdioConnector connector(helpdesk::readSettings());
  chargeability::equipeMembros();  // the team table is set up before the first request
  const protocol::Registry registry = productTools();
  protocol::runLoop(STDIN_FILENO, STDOUT_FILENO, registry, connector);
  return 0;
}

int check() {
  // What is missing or wrong is named first; a setting that cannot work
  // stops the check before it tries.
  bool unusable = false;
  for (const helpdesk::SettingNote& n : helpdesk::reviewSettings()) {
    put(STDERR_FILENO, protocol::cli::checkNoteLine(n.error, n.text));
    unusable = unusable || n.error;
  }
  if (unusable) return 1;
  StdioConnector connector(helpdesk::readSettings());
  const helpdesk::Settings& settings = connector.settings();
  auto hd = connector.helpDesk();
  auto session = hd ? helpdesk::qualitorLogin(*hd)
                    : std::expected<helpdesk::Session, std::string>(std::unexpected(hd.error()));
  if (session) {
    put(STDOUT_FILENO, protocol::cli::checkOkLine(settings.url));
    return 0;
  }
  put(STDERR_FILENO, protocol::cli::checkFailLine(settings.url, session.error()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (protocol::cli::parseArguments(args)) {
    case protocol::cli::Mode::Serve:
      return serve();
    case protocol::cli::Mode::Help:
      put(STDOUT_FILENO, protocol::cli::helpText(DESKRELAY_VERSION, helpdesk::defaultURL(),
                                                 helpdesk::defaultUser(), selfPath(),
                                                 productTools()));
      return 0;
    case protocol::cli::Mode::Version:
      put(STDOUT_FILENO, protocol::cli::versionText(DESKRELAY_VERSION));
      return 0;
    case protocol::cli::Mode::Check:
      return check();
    case protocol::cli::Mode::Usage:
      break;
  }
  put(STDERR_FILENO, protocol::cli::usageText());
  return 2;
}
