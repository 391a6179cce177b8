// The command line of deskrelay: with no arguments it is the MCP server;
// --help, --version and --check are for a person at a terminal. The texts
// here show an endpoint only without its user-info, and never search a
// message for a secret: no message handed to them holds one.
#ifndef DESKRELAY_APP_CLI_H_
#define DESKRELAY_APP_CLI_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/registry.h"

namespace deskrelay::app {

enum class Mode { Serve, Help, Version, Check, Usage };

// argv without the program name.
Mode parseArguments(const std::vector<std::string_view>& args);

// "usage: deskrelay [--help | --version | --check]\n"
std::string usageText();
// "deskrelay 1.0.0\n"
std::string versionText(std::string_view version);
// What deskrelay is, the registered tools with their summaries, its settings
// with their defaults (never a password), what --check prints, and a host
// configuration example that starts `command`.
std::string helpText(std::string_view version, std::string_view defaultURL,
                     std::string_view defaultUser, std::string_view command,
                     const tools::Registry& registry);

// `url` without its user-info ("https://u:p@host/x" gives "https://host/x").
std::string withoutUserInfo(std::string_view url);

// The --check lines. `detail` is shown as it is, on one line.
std::string checkOkLine(std::string_view url);
std::string checkFailLine(std::string_view url, std::string_view detail);
// "warning: <text>" or "error: <text>", about a setting, before --check tries.
std::string checkNoteLine(bool error, std::string_view text);

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_CLI_H_
