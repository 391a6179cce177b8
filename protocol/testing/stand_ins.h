// Stand-ins for tests, fuzzing and benchmarks of the protocol side: a
// connector without a help desk, and tools made from a lambda. Header-only;
// never part of the product.
#ifndef DESKRELAY_PROTOCOL_TESTING_STAND_INS_H_
#define DESKRELAY_PROTOCOL_TESTING_STAND_INS_H_

#include <expected>
#include <string>
#include <utility>

#include "helpdesk/connector.h"
#include "protocol/registry.h"

namespace deskrelay::protocol::testing {

// Counts the calls that asked for the help desk, and never has one.
class NoHelpDesk final : public helpdesk::Connector {
 public:
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    ++asked;
    return std::unexpected(std::string("no help desk here"));
  }
  int asked = 0;
};

inline Tool standInTool(std::string name, Tool::Run run) {
  std::string title = "Title of " + name;
  std::string description = "Description of " + name;
  return Tool{std::move(name), std::move(title), std::move(description),
              R"({"properties":{},"type":"object"})", std::move(run)};
}

}  // namespace deskrelay::protocol::testing

#endif  // DESKRELAY_PROTOCOL_TESTING_STAND_INS_H_
