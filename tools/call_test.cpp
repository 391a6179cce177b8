#include "tools/call.h"

#include <gtest/gtest.h>

#include <new>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/registry.h"
#include "tools/testing/stand_ins.h"

namespace deskrelay::tools {
namespace {

using testing::NoHelpDesk;
using testing::standInTool;

// Two stand-in tools that record the raw arguments they got and answer as
// told.
struct Recorder {
  std::vector<std::optional<std::string>> got;
  ToolOutcome answer = std::string("ok");
  Registry registry;
  NoHelpDesk connector;

  Recorder() {
    for (const char* name : {"alpha", "beta"}) {
      // The lambda holds this, so a Recorder must stay where it was built: tools in a copied
      // registry would still write to the first object.
      registry.add(standInTool(name, [this](const std::optional<std::string>& a,
                                            helpdesk::Connector&) -> ToolOutcome {
        got.push_back(a);
        return answer;
      }));
    }
  }
  std::string call(const std::optional<std::string>& params) {
    return callTool(registry, params, connector).encode();
  }
};

// The text is spliced in as it stands, so callers pass it already JSON-escaped, the way the
// encoder would write it.
std::string okResult(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}]})";
}
std::string errResult(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":true})";
}

// The value of "arguments" reaches the tool as its source text: inner spaces survive, and an
// explicit null arrives as the text "null", not as absent. A "name" of the wrong type is skipped
// in favour of a later one that fits, and of two "arguments" the later wins.
TEST(ToolCall, ArgumentsReachTheToolRaw) {
  struct Case {
    const char* params;
    std::optional<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {R"({"name":"alpha","arguments":{"x" : 1}})", R"({"x" : 1})"},
      {R"({"name":"alpha"})", std::nullopt},
      {R"({"name":"alpha","arguments":null})", "null"},
      {R"({"name":"alpha","arguments":"text"})", R"("text")"},
      {R"({"NAME":"alpha","ARGUMENTS":[1]})", "[1]"},
      {R"({"name":1,"name":"alpha","arguments":{}})", "{}"},
      {R"({"name":"alpha","arguments":1,"arguments":2})", "2"},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(r.call(std::string(c.params)), okResult("ok")) << c.params;
    ASSERT_EQ(r.got.size(), 1u) << c.params;
    EXPECT_EQ(r.got[0], c.arguments) << c.params;
  }
}

// Member names ignore case but tool names do not, and they are not trimmed: "ALPHA" and "alpha "
// find nothing. A name of the wrong type, a root that is not an object and broken JSON all come
// out as the empty name.
TEST(ToolCall, UnknownToolNames) {
  struct Case {
    const char* params;
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"({"name":"ALPHA"})", "ALPHA"},
      {R"({"name":"alpha "})", "alpha "},
      {R"({"name":"nope","arguments":{"numero":"1"}})", "nope"},
      {R"({"name":""})", ""},
      {R"({"name":null})", ""},
      {R"({"name":5})", ""},
      {R"({"name":{"x":1}})", ""},
      {R"({})", ""},
      {"null", ""},
      {"[]", ""},
      {R"("alpha")", ""},
      {"7", ""},
      {"{", ""},
      {R"({"name":"<script>"})", "\\u003cscript\\u003e"},
      {R"({"name":"a\"b"})", "a\\\"b"},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(r.call(std::string(c.params)), errResult("Tool '" + c.name + "' não encontrada"))
        << c.params;
    // An empty list proves that neither registered tool ran as a fallback.
    EXPECT_TRUE(r.got.empty());
  }
  Recorder r;
  EXPECT_EQ(r.call(std::nullopt), errResult("Tool '' não encontrada"));
}

TEST(ToolCall, ResultsAreEscapedForTheWire) {
  Recorder r;
  r.answer = std::string("# A & B <x>\n| a | b |\n\"q\" \\ \t\xE2\x80\xA8");
  EXPECT_EQ(r.call(std::string(R"({"name":"beta"})")),
            okResult("# A \\u0026 B \\u003cx\\u003e\\n| a | b |\\n\\\"q\\\" \\\\ \\t\\u2028"));
  // The tools read answer when they are called, so changing it between calls is enough to switch
  // from success to failure.
  r.answer = std::unexpected(std::string("Erro: <&>\xFF"));
  EXPECT_EQ(r.call(std::string(R"({"name":"beta"})")),
            errResult("Erro: \\u003c\\u0026\\u003e\\ufffd"));
}

// Covers a tool registered without a run, which is answered before anything is called, and one
// throw for each catch branch in guarded. The int takes the branch for values that carry no text.
TEST(ToolCall, NothingThrownGetsPastTheDispatcher) {
  Registry reg;
  reg.add(standInTool("empty", nullptr));
  reg.add(standInTool("throws", [](const std::optional<std::string>&,
                                   helpdesk::Connector&) -> ToolOutcome {
    throw std::runtime_error("kaput");
  }));
  reg.add(standInTool("throws int", [](const std::optional<std::string>&,
                                       helpdesk::Connector&) -> ToolOutcome { throw 7; }));
  reg.add(standInTool("out of memory", [](const std::optional<std::string>&,
                                          helpdesk::Connector&) -> ToolOutcome {
    throw std::bad_alloc();
  }));
  NoHelpDesk none;
  auto call = [&](const char* params) { return callTool(reg, std::string(params), none).encode(); };
  EXPECT_EQ(call(R"({"name":"empty"})"), errResult("ferramenta não configurada"));
  EXPECT_EQ(call(R"({"name":"throws"})"), errResult("kaput"));
  EXPECT_EQ(call(R"({"name":"throws int"})"), errResult("erro desconhecido"));
  EXPECT_EQ(call(R"({"name":"out of memory"})"), errResult("out of memory"));
}

// The tool receives the very connector passed to callTool: its count rises to 1, and its error
// comes back unchanged, since callTool adds no prefix.
TEST(ToolCall, TheConnectorIsTheFrontEndsOwn) {
  Registry reg;
  reg.add(standInTool("desk", [](const std::optional<std::string>&,
                                 helpdesk::Connector& c) -> ToolOutcome {
    auto hd = c.helpDesk();
    if (!hd) return std::unexpected(hd.error());
    return std::string("reached");
  }));
  NoHelpDesk none;
  EXPECT_EQ(callTool(reg, std::string(R"({"name":"desk"})"), none).encode(),
            errResult("no help desk here"));
  EXPECT_EQ(none.asked, 1);
}

// "isError" is written only for failures, and an empty text still yields one content item.
TEST(ToolResult, Shape) {
  EXPECT_EQ(toolResult("x", false).encode(), R"({"content":[{"text":"x","type":"text"}]})");
  EXPECT_EQ(toolResult("", true).encode(), R"({"content":[{"text":"","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace deskrelay::tools
