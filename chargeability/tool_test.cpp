/*
 * Tests the tool's registration without running a report: how raw JSON arguments become a
 * ChargeabilityArgs, how errors are prefixed, and what the input schema says. Decoding is tested
 * on the table directly, the rest on the Tool made from it, with a connector that always fails in
 * place of a help desk.
 */
#include "chargeability/tool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpdesk/connector.h"

namespace deskrelay::chargeability {
namespace {

// Fails with whatever text the test put in error, and counts how often a help desk was asked for.
struct FailingConnector final : helpdesk::Connector {
  std::string error;
  int asked = 0;
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() override {
    ++asked;
    return std::unexpected(error);
  }
};

// Bad input never fails the call: absent, null or non-object arguments give the defaults, and a
// value of the wrong type leaves only its own field at the default. So "15" and 1e1 both give 0
// days, while "a" beside them is kept. Keys match in any case, and -1 passes through for the
// report to settle.
TEST(RelatorioChargeabilityTool, ArgumentsDecodeLeniently) {
  struct Case {
    std::optional<std::string> arguments;
    ChargeabilityArgs want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"", "", "", 0}},
      {"null", {"", "", "", 0}},
      {"\"x\"", {"", "", "", 0}},
      {R"({"dias":60})", {"", "", "", 60}},
      {R"({"dias":-1})", {"", "", "", -1}},
      {R"({"dias":"15"})", {"", "", "", 0}},
      {R"({"Equipe":"REDES,CLOUD","ATENDENTE":"Zilmarino","fila":"TORVIN - CLOUD","dias":15})",
       {"REDES,CLOUD", "Zilmarino", "TORVIN - CLOUD", 15}},
      {R"({"equipe":1,"atendente":"a","fila":null,"dias":1e1})", {"", "a", "", 0}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.arguments.value_or("(absent)");
    const ChargeabilityArgs g = tools::bindArgs(relatorioChargeabilityTable().arguments, c.arguments);
    EXPECT_EQ(g.Equipe, c.want.Equipe) << shown;
    EXPECT_EQ(g.Atendente, c.want.Atendente) << shown;
    EXPECT_EQ(g.Fila, c.want.Fila) << shown;
    EXPECT_EQ(g.Dias, c.want.Dias) << shown;
  }
}

TEST(RelatorioChargeabilityTool, ErrorsCarryTheToolsPrefix) {
  FailingConnector c;
  c.error = "login request failed: boom";
  EXPECT_EQ(relatorioChargeabilityTool().run(std::nullopt, c).error(),
            "Erro ao gerar relatório: login request failed: boom");
  // Markup characters must come through unescaped at this level.
  c.error = "<&>";
  EXPECT_EQ(relatorioChargeabilityTool().run(std::string(R"({"dias":5})"), c).error(),
            "Erro ao gerar relatório: <&>");
  // One request for a help desk per run, with or without arguments.
  EXPECT_EQ(c.asked, 2);
}

TEST(RelatorioChargeabilityTool, Registration) {
  const tools::Tool t = relatorioChargeabilityTool();
  EXPECT_EQ(t.name, "relatorio_chargeability");
  EXPECT_FALSE(t.title.empty());
  // No argument is mandatory, so the schema must not list any as required.
  EXPECT_EQ(t.inputSchema.find("required"), std::string::npos);
  EXPECT_TRUE(t.inputSchema.starts_with(R"({"properties":{"atendente":)")) << t.inputSchema;
  EXPECT_NE(t.inputSchema.find(R"x("dias":{"description":"Quantidade de dias para o relatório (ex: 7, 15, 30, 60, 90). Padrão: 30 dias.","type":"integer"})x"),
            std::string::npos);
}

}  // namespace
}  // namespace deskrelay::chargeability
