// A tool declared once: its catalogue texts, its argument table, the prefix
// of its errors and its handler, from which the registry's Tool is made. The
// run made here binds the arguments leniently, refuses a call without a
// required argument before the help desk is asked, then asks the connector
// for the help desk and runs the handler; every error after that check
// (the connector's, the handler's, the text of what either throws) comes
// back behind the prefix.
#ifndef DESKRELAY_TOOLS_TABLE_H_
#define DESKRELAY_TOOLS_TABLE_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helpdesk/connector.h"
#include "helpdesk/session.h"
#include "tools/arguments.h"
#include "tools/registry.h"

namespace deskrelay::tools {

template <typename Args>
struct ToolTable {
  // The tool's Markdown, or the help desk's error without the prefix; it may
  // write the defaults it used into `args`.
  using Handler = std::expected<std::string, std::string> (*)(const helpdesk::HelpDesk& hd, Args& args);

  std::string_view name;
  std::string_view title;    // shown only in the catalogue with HTTP hints
  std::string_view summary;  // one English line for `deskrelay --help`
  std::string_view description;
  ArgumentTable<Args> arguments;
  std::string_view errorPrefix;  // "Erro ao ...: "
  Handler handler = nullptr;
};

// Runs `body`; its error, or the text of what it throws, comes back behind
// `prefix`.
ToolOutcome withErrorPrefix(std::string_view prefix, const std::function<ToolOutcome()>& body);

// Runs `f` with the call's help desk, or gives the connector's error.
template <typename F>
ToolOutcome withHelpDesk(helpdesk::Connector& connector, F&& f) {
  auto hd = connector.helpDesk();
  if (!hd) return std::unexpected(hd.error());
  return f(*hd);
}

template <typename Args>
Tool makeTool(const ToolTable<Args>& table) {
  Tool t;
  t.name = table.name;
  t.title = table.title;
  t.summary = table.summary;
  t.description = table.description;
  t.inputSchema = inputSchema(table.arguments);
  if (table.handler == nullptr) return t;  // no run: callTool says the tool is not set up
  t.run = [table](const std::optional<std::string>& arguments,
                  helpdesk::Connector& connector) -> ToolOutcome {
    Args args = bindArgs(table.arguments, arguments);
    if (auto missing = missingArgument(table.arguments, args)) {
      return std::unexpected(std::string(*missing));
    }
    return withErrorPrefix(table.errorPrefix, [&] {
      return withHelpDesk(connector, [&](const helpdesk::HelpDesk& hd) { return table.handler(hd, args); });
    });
  };
  return t;
}

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_TABLE_H_
