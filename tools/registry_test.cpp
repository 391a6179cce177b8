#include "tools/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/arguments.h"
#include "tools/testing/stand_ins.h"

namespace deskrelay::tools {
namespace {

using testing::NoHelpDesk;
using testing::standInTool;

struct Pair {
  std::string A;
  int64_t B = 0;
};

TEST(Catalogue, ToolsInTheOrderAddedWithTheirSchemaText) {
  Registry reg;
  EXPECT_EQ(reg.catalogue().encode(), R"({"tools":[]})");
  reg.add(standInTool("zeta", nullptr));
  Tool a = standInTool("alpha", nullptr);
  // The table lists b before a, yet the expected text has a first: member order comes from the
  // JSON writer, not the table.
  a.inputSchema =
      inputSchema(ArgumentTable<Pair>{{"b", &Pair::B, "B"}, {"a", &Pair::A, "A <&>", Required{"no a"}}});
  reg.add(a);
  const std::string want =
      R"({"tools":[{"description":"Description of zeta","inputSchema":{"properties":{},"type":"object"},"name":"zeta"},)"
      R"({"description":"Description of alpha","inputSchema":{"properties":{"a":{"description":"A \u003c\u0026\u003e","type":"string"},)"
      R"("b":{"description":"B","type":"integer"}},"required":["a"],"type":"object"},"name":"alpha"}]})";
  EXPECT_EQ(reg.catalogue().encode(), want);
  EXPECT_EQ(reg.catalogue(CatalogueStyle::Plain).encode(), want);
  NoHelpDesk none;
  EXPECT_EQ(handleLine(R"({"id":3,"method":"tools/list"})", reg, none),
            R"({"jsonrpc":"2.0","id":3,"result":)" + want + "}\n");

  // A name added again replaces the tool in its place.
  Tool z = standInTool("zeta", nullptr);
  z.description = "Z";
  reg.add(z);
  ASSERT_EQ(reg.tools().size(), 2u);
  EXPECT_EQ(reg.tools()[0].description, "Z");
  // Same address as the first slot: the second zeta took over the old place, ahead of alpha.
  EXPECT_EQ(reg.find("zeta"), &reg.tools()[0]);
  EXPECT_EQ(reg.find("Zeta"), nullptr);
}

TEST(Catalogue, HttpHintsAddTitleAndReadOnlyAnnotations) {
  Registry reg;
  reg.add(standInTool("alpha", nullptr));
  EXPECT_EQ(reg.catalogue(CatalogueStyle::HttpHints).encode(),
            R"({"tools":[{"annotations":{"destructiveHint":false,"idempotentHint":true,)"
            R"("openWorldHint":false,"readOnlyHint":true},"description":"Description of alpha",)"
            R"("inputSchema":{"properties":{},"type":"object"},"name":"alpha","title":"Title of alpha"}]})");
  EXPECT_EQ(reg.catalogue().encode().find("title"), std::string::npos);
}

}  // namespace
}  // namespace deskrelay::tools
