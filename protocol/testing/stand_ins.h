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
  Tool t;
  t.title = "Title of " + name;
  t.description = "Description of " + name;
  t.name = std::move(name);
  t.inputSchema = R"({"properties":{},"type":"object"})";
  t.run = std::move(run);
  return t;
}

}  // namespace deskrelay::protocol::testing

#endif  // DESKRELAY_PROTOCOL_TESTING_STAND_INS_H_
