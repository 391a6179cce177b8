/*
 * Follows a tool declared as a table from its argument schema to the outcome of a call. The first
 * tests take binding and the missing-argument check alone; the later ones build a Tool with
 * makeTool and run it against a connector that counts how often it is asked. Handlers record what
 * they got in the shared `seen`, which a test must reset before it reads the count. The last test
 * takes the error prefix without a tool around it.
 */
#include "tools/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpdesk/testing/fake_transport.h"
#include "tools/arguments.h"
#include "tools/call.h"
#include "tools/registry.h"
#include "tools/testing/stand_ins.h"

namespace deskrelay::tools {
namespace {

// An argument record of the shape the tools' own have.
struct Rec {
  std::string Nome;
  int64_t Dias = 0;
  std::string Chave;
};

// Only chave is marked Required, so it alone can make a call fail before the handler.
const ArgumentTable<Rec>& recArguments() {
  static const ArgumentTable<Rec> table = {
      {"nome", &Rec::Nome, "Nome <&>"},
      {"dias", &Rec::Dias, "Dias"},
      {"chave", &Rec::Chave, "Chave", Required{"Erro: chave é obrigatória"}},
  };
  return table;
}

TEST(ArgumentTable, SchemaTypesComeFromTheFieldsAndMembersFollowTheWriter) {
  EXPECT_EQ(inputSchema(recArguments()),
            R"({"properties":{"chave":{"description":"Chave","type":"string"},)"
            R"("dias":{"description":"Dias","type":"integer"},)"
            R"("nome":{"description":"Nome \u003c\u0026\u003e","type":"string"}},)"
            R"("required":["chave"],"type":"object"})");
  // With no required argument the "required" member is left out altogether, not written as an
  // empty array.
  EXPECT_EQ(inputSchema(ArgumentTable<Rec>{{"dias", &Rec::Dias, "D"}}),
            R"({"properties":{"dias":{"description":"D","type":"integer"}},"type":"object"})");
  EXPECT_EQ(inputSchema(ArgumentTable<Rec>{}), R"({"properties":{},"type":"object"})");
}

TEST(ArgumentTable, BindingIsLenient) {
  struct Case {
    std::optional<std::string> arguments;
    std::string nome;
    int64_t dias;
  };
  // The first five inputs hold no object to bind: absent, null, an array, a string that merely
  // contains object text, and broken JSON. In the NOME/DIAS case names match whatever their case,
  // and the later members of the wrong type are skipped without wiping "x" and 5. 1.0 is not taken
  // as an integer. The bytes C5 BF are U+017F, the long s, which folds to s, so that member binds
  // dias. 9223372036854775808 is one above the int64_t maximum, so dias stays 0.
  const std::vector<Case> cases = {
      {std::nullopt, "", 0},
      {"null", "", 0},
      {"[1]", "", 0},
      {R"("{\"nome\":\"x\"}")", "", 0},
      {"{", "", 0},
      {R"({"nome":"x","dias":5})", "x", 5},
      {R"({"NOME":"x","DIAS":5,"nome":1,"dias":"6"})", "x", 5},
      {R"({"nome":null,"dias":1.0})", "", 0},
      {"{\"dia\xC5\xBF\":15}", "", 15},
      {R"({"dias":9223372036854775808})", "", 0},
  };
  for (const auto& c : cases) {
    const std::string shown = c.arguments.value_or("(absent)");
    const Rec r = bindArgs(recArguments(), c.arguments);
    EXPECT_EQ(r.Nome, c.nome) << shown;
    EXPECT_EQ(r.Dias, c.dias) << shown;
  }
}

TEST(ArgumentTable, BindArgumentsOverFieldsIsLenientToo) {
  std::string t;
  int64_t n = 0;
  // T and N bind first; the later t and n have the wrong types and leave "x" and 5 standing.
  bindArguments(std::string(R"({"T":"x","N":5,"t":1,"n":"6"})"),
                std::array{json::textField("t", t), json::int64Field("n", n)});
  EXPECT_EQ(t, "x");
  EXPECT_EQ(n, 5);
}

// Only emptiness counts: a single space passes as present, and a zero dias or empty nome is no
// error because neither is required.
TEST(ArgumentTable, OnlyAnEmptyRequiredTextIsMissing) {
  EXPECT_EQ(missingArgument(recArguments(), Rec{}), "Erro: chave é obrigatória");
  EXPECT_EQ(missingArgument(recArguments(), Rec{"n", 3, ""}), "Erro: chave é obrigatória");
  EXPECT_EQ(missingArgument(recArguments(), Rec{"", 0, " "}), std::nullopt);
}

// What the handler saw, and how it answers.
struct Seen {
  int calls = 0;
  Rec args;
  std::string user;
};
// Global because a Handler is a plain function pointer, so the lambdas given to recTable cannot
// capture anything.
Seen seen;

ToolTable<Rec> recTable(ToolTable<Rec>::Handler handler) {
  return {.name = "rec",
          .title = "Rec title",
          .summary = "rec summary",
          .description = "Rec description",
          .arguments = recArguments(),
          .errorPrefix = "Erro ao ler: ",
          .handler = handler};
}

using Desk = testing::CountingConnector;

TEST(MadeTool, CarriesItsTextsAndSchema) {
  const Tool t = makeTool(recTable(nullptr));
  EXPECT_EQ(t.name, "rec");
  EXPECT_EQ(t.title, "Rec title");
  EXPECT_EQ(t.summary, "rec summary");
  EXPECT_EQ(t.description, "Rec description");
  EXPECT_EQ(t.inputSchema, inputSchema(recArguments()));
  // Without a handler there is nothing to run, and a call says so.
  EXPECT_FALSE(t.run);
  // makeTool leaves run empty when the handler is null; the tool can still be registered, and
  // callTool turns the call into an error result.
  Registry registry;
  registry.add(t);
  testing::NoHelpDesk none;
  EXPECT_EQ(callTool(registry, std::string(R"({"name":"rec","arguments":{"chave":"k"}})"), none).encode(),
            R"({"content":[{"text":"ferramenta não configurada","type":"text"}],"isError":true})");
}

TEST(MadeTool, TheHandlerGetsTheBoundRecordAndTheCallsHelpDesk) {
  seen = {};
  const Tool t = makeTool(recTable([](const helpdesk::HelpDesk& hd, Rec& a) -> ToolOutcome {
    ++seen.calls;
    seen.args = a;
    seen.user = hd.settings.user;
    return "md of " + a.Chave;
  }));
  Desk desk;
  // "Chave" binds despite its capital, and the unknown member "outro" is ignored.
  EXPECT_EQ(t.run(std::string(R"({"Chave":"k","dias":4,"nome":"n","outro":1})"), desk),
            ToolOutcome("md of k"));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.args.Chave, "k");
  EXPECT_EQ(seen.args.Dias, 4);
  EXPECT_EQ(seen.args.Nome, "n");
  EXPECT_EQ(seen.user, "u");
  EXPECT_EQ(desk.asked, 1);
}

TEST(MadeTool, AMissingRequiredArgumentNeverReachesTheHelpDesk) {
  seen = {};
  const Tool t = makeTool(recTable([](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome {
    ++seen.calls;
    return "md";
  }));
  // An absent, empty or wrongly typed chave all end the same way: 7 is skipped by the binding, the
  // field stays empty, and the check then finds it missing. The error carries no prefix because
  // this check runs before withErrorPrefix.
  for (const std::optional<std::string>& arguments :
       {std::optional<std::string>(), std::optional<std::string>("null"), std::optional<std::string>("[]"),
        std::optional<std::string>(R"({"chave":""})"), std::optional<std::string>(R"({"chave":7})"),
        std::optional<std::string>(R"({"nome":"n","dias":1})")}) {
    // A fresh connector each round, so asked counts this call alone.
    Desk desk;
    EXPECT_EQ(t.run(arguments, desk).error(), "Erro: chave é obrigatória")
        << arguments.value_or("(absent)");
    EXPECT_EQ(desk.asked, 0);
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST(MadeTool, EveryLaterErrorComesBehindThePrefix) {
  const std::string args = R"({"chave":"k"})";
  Desk refused;
  // The connector fails before the handler can run, yet its error is prefixed, since the help desk
  // is asked for inside the prefixed body.
  refused.error = "no HTTP client available";
  const Tool fine = makeTool(recTable([](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome { return "md"; }));
  EXPECT_EQ(fine.run(args, refused).error(), "Erro ao ler: no HTTP client available");

  struct Case {
    ToolTable<Rec>::Handler handler;
    std::string error;
  };
  // One returned error and three throws. An int has no what() to show, so it gets a fixed text,
  // and bad_alloc is reported as "out of memory".
  const std::vector<Case> cases = {
      {[](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome { return std::unexpected("query fault: x"); },
       "Erro ao ler: query fault: x"},
      {[](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome { throw std::runtime_error("kaput"); },
       "Erro ao ler: kaput"},
      {[](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome { throw 1; }, "Erro ao ler: erro desconhecido"},
      {[](const helpdesk::HelpDesk&, Rec&) -> ToolOutcome { throw std::bad_alloc(); },
       "Erro ao ler: out of memory"},
  };
  for (const Case& c : cases) {
    Desk desk;
    EXPECT_EQ(makeTool(recTable(c.handler)).run(args, desk).error(), c.error);
  }
}

TEST(ErrorPrefix, CoversWhatIsThrown) {
  // Success passes through without the prefix.
  EXPECT_EQ(withErrorPrefix("P: ", [] { return ToolOutcome("md"); }), ToolOutcome("md"));
  EXPECT_EQ(withErrorPrefix("P: ", [] { return ToolOutcome(std::unexpected("e")); }).error(), "P: e");
  EXPECT_EQ(withErrorPrefix("P: ", []() -> ToolOutcome { throw std::runtime_error("kaput"); }).error(),
            "P: kaput");
  EXPECT_EQ(withErrorPrefix("P: ", []() -> ToolOutcome { throw 1; }).error(), "P: erro desconhecido");
  EXPECT_EQ(withErrorPrefix("P: ", []() -> ToolOutcome { throw std::bad_alloc(); }).error(),
            "P: out of memory");
}

}  // namespace
}  // namespace deskrelay::tools
