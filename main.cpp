// deskrelay: start-up and wiring only. With no arguments it is the MCP
// server on standard input and output; see `deskrelay --help`.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <expected>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "chargeability/equipes.h"
#include "chargeability/parse_pool.h"
#include "chargeability/tool.h"
#include "helpdesk/connector.h"
#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "http/entry.h"
#include "protocol/loop.h"
#include "tools/call.h"
#include "tools/registry.h"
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
tools::Registry productTools() {
  tools::Registry registry;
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
  const tools::Registry registry = productTools();
  protocol::runLoop(STDIN_FILENO, STDOUT_FILENO, registry.catalogue(), tools::runnerFor(registry, connector));
  return 0;
}

// Names on standard error what is wrong with the settings (and, with
// `warnings`, what is missing); true when one of them cannot work.
bool settingsUnusable(bool warnings) {
  bool unusable = false;
  for (const helpdesk::SettingNote& n : helpdesk::reviewSettings()) {
    if (n.error || warnings) put(STDERR_FILENO, app::checkNoteLine(n.error, n.text));
    unusable = unusable || n.error;
  }
  return unusable;
}

int check() {
  // What is missing or wrong is named first; a setting that cannot work
  // stops the check before it tries.
  if (settingsUnusable(true)) return 1;
  StdioConnector connector(helpdesk::readSettings());
  const helpdesk::Settings& settings = connector.settings();
  auto hd = connector.helpDesk();
  auto session = hd ? helpdesk::qualitorLogin(*hd)
                    : std::expected<helpdesk::Session, std::string>(std::unexpected(hd.error()));
  if (session) {
    put(STDOUT_FILENO, app::checkOkLine(settings.url));
    return 0;
  }
  put(STDERR_FILENO, app::checkFailLine(settings.url, session.error()));
  return 1;
}

// The HTTP mode's connector: the worker's own transport, and the settings
// with the caller's credentials.
class HttpConnector final : public helpdesk::Connector {
 public:
  explicit HttpConnector(http::CallContext& ctx) : ctx_(ctx) {}
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    if (ctx_.transport == nullptr) return std::unexpected(std::string("no HTTP client available"));
    // The observer tells the front end of a login the help desk refused.
    return helpdesk::HelpDesk{*ctx_.transport, ctx_.settings, ctx_.observer};
  }

 private:
  http::CallContext& ctx_;
};

// The HTTP mode's module: beside the binary (a build tree) or in
// ../lib/deskrelay/ from it (an installation).
int serveHttp(const std::vector<std::string_view>& args) {
  const std::string self = selfPath();
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  void* module = nullptr;
  std::string why;
  for (const std::string& path : {dir + http::kModuleFile, dir + "../lib/deskrelay/" + http::kModuleFile}) {
    if (access(path.c_str(), F_OK) != 0) continue;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    const char* e = dlerror();
    why = e != nullptr ? e : path;
  }
  auto entry = module != nullptr ? reinterpret_cast<http::EntryFunction>(dlsym(module, http::kEntrySymbol))
                                 : nullptr;
  if (entry == nullptr) {
    put(STDERR_FILENO, "error: the HTTP mode is not installed (" +
                           (why.empty() ? std::string(http::kModuleFile) + " not found beside " + self
                                        : why) +
                           ")\n");
    return 1;
  }
  // A service says at start what --check would: a setting that cannot work
  // stops it; the warnings concern the service account, which only bearer
  // callers (static tokens and OAuth sign-in) use.
  const char* tokens = std::getenv("DESKRELAY_HTTP_TOKENS_FILE");
  const bool serviceAccount = (tokens != nullptr && *tokens != '\0') ||
                              std::ranges::any_of(args, [](std::string_view a) { return a.starts_with("--oauth-issuer"); });
  if (settingsUnusable(serviceAccount)) return 1;
  chargeability::equipeMembros();  // the team table is set up before the first request
  chargeability::useSharedParsePool();  // concurrent reports share the cores' threads
  const tools::Registry registry = productTools();
  const helpdesk::Settings settings = helpdesk::readSettings();
  const http::Launch launch{
      .args = args,
      .settings = settings,
      .catalogue = registry.catalogue(tools::CatalogueStyle::HttpHints).encode(),
      .call =
          [&registry](const std::optional<std::string>& params, http::CallContext& ctx) {
            HttpConnector connector(ctx);
            return tools::callTool(registry, params, connector).encode();
          },
      .transports =
          [settings](std::function<bool()> abandoned) {
            return helpdesk::makeCurlTransport(settings, std::move(abandoned));
          },
  };
  return entry(&launch);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (http::wantsHttp(args)) return serveHttp(args);
  switch (app::parseArguments(args)) {
    case app::Mode::Serve:
      return serve();
    case app::Mode::Help:
      put(STDOUT_FILENO, app::helpText(DESKRELAY_VERSION, helpdesk::defaultURL(),
                                                 helpdesk::defaultUser(), selfPath(),
                                                 productTools()));
      return 0;
    case app::Mode::Version:
      put(STDOUT_FILENO, app::versionText(DESKRELAY_VERSION));
      return 0;
    case app::Mode::Check:
      return check();
    case app::Mode::Usage:
      break;
  }
  put(STDERR_FILENO, app::usageText());
  return 2;
}
