// Stand-ins for tests, fuzzing and benchmarks of the tool side: connectors
// without a help desk or with a fake one, tools made from a lambda, and one line through the
// stdio handler with a registry. Header-only; never part of the product.
#ifndef DESKRELAY_TOOLS_TESTING_STAND_INS_H_
#define DESKRELAY_TOOLS_TESTING_STAND_INS_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "helpdesk/connector.h"
#include "helpdesk/testing/fake_transport.h"
#include "protocol/rpc.h"
#include "tools/call.h"
#include "tools/registry.h"

namespace deskrelay::tools::testing {

// Counts the calls that asked for the help desk, and never has one.
class NoHelpDesk final : public helpdesk::Connector {
 public:
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    ++asked;
    return std::unexpected(std::string("no help desk here"));
  }
  int asked = 0;
};

// Hands out a fake help desk, or fails with `error`, and counts the asks.
struct CountingConnector final : helpdesk::Connector {
  helpdesk::testing::FakeHelpDesk desk;
  std::optional<std::string> error;
  int asked = 0;
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    ++asked;
    if (error) return std::unexpected(*error);
    return desk.hd;
  }
};

inline Tool standInTool(std::string name, Tool::Run run) {
  Tool t;
  t.title = "Title of " + name;
  t.description = "Description of " + name;
  t.name = std::move(name);
  t.inputSchema = R"({"properties":{},"type":"object"})";
  t.run = std::move(run);
  return t;
}

}  // namespace deskrelay::tools::testing

namespace deskrelay::tools {

// One line through the stdio handler, its tools/list answered from
// `registry` and its tools/call run there: the response line ("\n"
// included), or nothing.
inline std::optional<std::string> handleLine(std::string_view line, const Registry& registry,
                                             helpdesk::Connector& connector) {
  return protocol::handleLine(line, registry.catalogue(), runnerFor(registry, connector));
}

}  // namespace deskrelay::tools

#endif  // DESKRELAY_TOOLS_TESTING_STAND_INS_H_
