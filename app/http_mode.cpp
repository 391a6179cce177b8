#include "app/http_mode.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/connectors.h"
#include "app/http_module.h"
#include "app/product_tools.h"
#include "app/settings_notes.h"
#include "chargeability/parse_pool.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "http/entry.h"
#include "protocol/loop.h"
#include "tools/call.h"

namespace deskrelay::app {

int serveHttp(const std::vector<std::string_view>& args) {
  const std::string self = selfPath();
  auto entry = loadHttpModule(self);
  if (!entry) {
    protocol::writeAll(STDERR_FILENO, "error: the HTTP mode is not installed (" + entry.error() + ")\n");
    return 1;
  }
  const std::string tokensFile = helpdesk::envOrDefault("DESKRELAY_HTTP_TOKENS_FILE", "");
  // A service says at start what --check would: a setting that cannot work
  // stops it; the warnings concern the service account, which only bearer
  // callers (static tokens and OAuth sign-in) use.
  const bool serviceAccount =
      !tokensFile.empty() ||
      std::ranges::any_of(args, [](std::string_view a) { return a.starts_with("--oauth-issuer"); });
  if (settingsUnusable(serviceAccount)) return 1;
  chargeability::useSharedParsePool();  // concurrent reports share the cores' threads
  const tools::Registry registry = productTools();
  const helpdesk::Settings settings = helpdesk::readSettings();
  const http::Launch launch{
      .args = args,
      .settings = settings,
      .tokensFile = tokensFile,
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
  return (*entry)(&launch);
}

}  // namespace deskrelay::app
