// deskrelay: start-up and wiring only. With no arguments it is the MCP
// server on standard input and output; see `deskrelay --help`.
#include <dlfcn.h>
#include <unistd.h>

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

#include "chargeability/equipes.h"
#include "chargeability/tool.h"
#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "http/entry.h"
#include "protocol/cli.h"
#include "protocol/loop.h"
#include "protocol/rpc.h"
#include "protocol/tool_seam.h"
#include "protocol/tools.h"
#include "tickets/tools.h"

#ifndef DESKRELAY_VERSION
#define DESKRELAY_VERSION "1.0.0"
#endif
static_assert(std::string_view(DESKRELAY_VERSION) == deskrelay::protocol::kServerVersion,
              "the project version and the initialize result's version must agree");

namespace {

using namespace deskrelay;

void put(int fd, const std::string& text) { protocol::writeAll(fd, text); }

// The settings, and the HTTP transport made on the first tool call (so that
// start-up stays quick).
struct Wiring {
  helpdesk::Settings settings;
  std::unique_ptr<helpdesk::Transport> transport;

  // Runs `f` with the help desk, or fails when no transport could be made.
  template <typename F>
  auto withHelpDesk(F&& f) -> decltype(f(std::declval<const helpdesk::HelpDesk&>())) {
    if (!transport) transport = helpdesk::makeCurlTransport(settings);
    if (!transport) return std::unexpected(std::string("no HTTP client available"));
    const helpdesk::HelpDesk hd{*transport, settings};
    return f(hd);
  }
};

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "deskrelay";
  return std::string(buf, static_cast<size_t>(n));
}

int serve() {
  protocol::defaultSigpipe();
  Wiring w{helpdesk::readSettings(), nullptr};
  chargeability::equipeMembros();  // the team table is set up before the first request
  protocol::ToolSeam seam{
      .getChamado =
          [&w](const protocol::GetChamadoArgs& a) {
            return w.withHelpDesk([&](const helpdesk::HelpDesk& hd) {
              return tickets::getChamadoTool(hd, a);
            });
          },
      .pesquisarChamados =
          [&w](protocol::PesquisaChamadosArgs& a) {
            return w.withHelpDesk([&](const helpdesk::HelpDesk& hd) {
              return tickets::pesquisarChamadosTool(hd, a);
            });
          },
      .relatorioChargeability =
          [&w](protocol::ChargeabilityArgs& a) {
            return w.withHelpDesk([&](const helpdesk::HelpDesk& hd) {
              return chargeability::relatorioChargeabilityTool(hd, a);
            });
          },
  };
  protocol::runLoop(STDIN_FILENO, STDOUT_FILENO, seam);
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
  Wiring w{helpdesk::readSettings(), nullptr};
  auto session = w.withHelpDesk(
      [](const helpdesk::HelpDesk& hd) { return helpdesk::qualitorLogin(hd); });
  if (session) {
    put(STDOUT_FILENO, protocol::cli::checkOkLine(w.settings.url));
    return 0;
  }
  put(STDERR_FILENO,
      protocol::cli::checkFailLine(w.settings.url, session.error()));
  return 1;
}

// The tool calls of the HTTP mode: the same seam as standard input and
// output, reaching the help desk through the worker's transport with the
// caller's credentials.
std::string httpToolCall(const std::optional<std::string>& params, http::CallContext& ctx) {
  auto with = [&ctx](auto&& f) -> protocol::ToolOutcome {
    if (ctx.transport == nullptr) return std::unexpected(std::string("no HTTP client available"));
    const helpdesk::HelpDesk hd{*ctx.transport, ctx.settings};
    return f(hd);
  };
  protocol::ToolSeam seam{
      .getChamado =
          [&](const protocol::GetChamadoArgs& a) {
            return with([&](const helpdesk::HelpDesk& hd) { return tickets::getChamadoTool(hd, a); });
          },
      .pesquisarChamados =
          [&](protocol::PesquisaChamadosArgs& a) {
            return with(
                [&](const helpdesk::HelpDesk& hd) { return tickets::pesquisarChamadosTool(hd, a); });
          },
      .relatorioChargeability =
          [&](protocol::ChargeabilityArgs& a) {
            return with([&](const helpdesk::HelpDesk& hd) {
              return chargeability::relatorioChargeabilityTool(hd, a);
            });
          },
  };
  return protocol::callTool(params, seam).encode();
}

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
  chargeability::equipeMembros();
  const helpdesk::Settings settings = helpdesk::readSettings();
  const http::Launch launch{
      .args = args,
      .settings = settings,
      .catalogue = protocol::catalogue().encode(),
      .call = httpToolCall,
      .transports = [settings](std::function<bool()>) { return helpdesk::makeCurlTransport(settings); },
  };
  return entry(&launch);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (http::wantsHttp(args)) return serveHttp(args);
  switch (protocol::cli::parseArguments(args)) {
    case protocol::cli::Mode::Serve:
      return serve();
    case protocol::cli::Mode::Help:
      put(STDOUT_FILENO, protocol::cli::helpText(DESKRELAY_VERSION, helpdesk::defaultURL(),
                                                 helpdesk::defaultUser(), selfPath()));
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
