// The mode dispatch, and the two modes of the standard-input server: serving
// and --check.
#include "app/run.h"

#include <unistd.h>

#include <expected>
#include <string>

#include "app/cli.h"
#include "app/connectors.h"
#include "app/http_mode.h"
#include "app/http_module.h"
#include "app/product_tools.h"
#include "app/settings_notes.h"
#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "http/entry.h"
#include "protocol/loop.h"
#include "protocol/rpc.h"
#include "tools/call.h"

#ifndef DESKRELAY_VERSION
#define DESKRELAY_VERSION "1.0.0"
#endif
// Checked while compiling, so a build whose version differs from the one the protocol announces
// fails at once.
static_assert(std::string_view(DESKRELAY_VERSION) == deskrelay::protocol::kServerVersion,
              "the project version and the initialize result's version must agree");

namespace deskrelay::app {

namespace {

void put(int fd, const std::string& text) { protocol::writeAll(fd, text); }

int serve() {
  protocol::defaultSigpipe();
  StdioConnector connector(helpdesk::readSettings());
  const tools::Registry registry = productTools();
  // The registry and the connector are locals that live until the loop returns, so the runner can
  // use both for each call.
  protocol::runLoop(STDIN_FILENO, STDOUT_FILENO, registry.catalogue(), tools::runnerFor(registry, connector));
  return 0;
}

int check() {
  // What is missing or wrong is named first; a setting that cannot work
  // stops the check before it tries.
  if (settingsUnusable(true)) return 1;
  StdioConnector connector(helpdesk::readSettings());
  // Refers to the connector's own settings, so the endpoint printed below is the one the login
  // used.
  const helpdesk::Settings& settings = connector.settings();
  auto hd = connector.helpDesk();
  // A missing HTTP client is turned into a failed session, so both kinds of failure reach the one
  // error line below.
  auto session = hd ? helpdesk::qualitorLogin(*hd)
                    : std::expected<helpdesk::Session, std::string>(std::unexpected(hd.error()));
  if (session) {
    put(STDOUT_FILENO, checkOkLine(settings.url));
    return 0;
  }
  put(STDERR_FILENO, checkFailLine(settings.url, session.error()));
  return 1;
}

}  // namespace

int run(const std::vector<std::string_view>& args) {
  // Must come before parseArguments(), which accepts a single argument at most and would answer
  // --http with the usage line.
  if (http::wantsHttp(args)) return serveHttp(args);
  switch (parseArguments(args)) {
    case Mode::Serve:
      return serve();
    case Mode::Help:
      put(STDOUT_FILENO, helpText(DESKRELAY_VERSION, helpdesk::defaultURL(), helpdesk::defaultUser(),
                                  selfPath(), productTools()));
      return 0;
    case Mode::Version:
      put(STDOUT_FILENO, versionText(DESKRELAY_VERSION));
      return 0;
    case Mode::Check:
      return check();
    case Mode::Usage:
      // Leaves the switch for the shared ending: the usage line goes to standard error and the
      // status is 2, apart from the 1 of a failed check.
      break;
  }
  put(STDERR_FILENO, usageText());
  return 2;
}

}  // namespace deskrelay::app
