// Fuzz target: the pure line handler, bytes in and the response line out,
// with stand-in tools that echo their (hostile) arguments back. Every answer
// must be exactly one line holding one JSON document that our own reader
// accepts, shaped as a JSON-RPC response that carries the request's id; and
// every request with an id (but the initialized notice) is answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/rpc.h"
#include "text/space.h"
#include "tools/registry.h"
#include "tools/testing/stand_ins.h"
#include "tools/arguments.h"

namespace {

using namespace deskrelay::protocol;
using namespace deskrelay::tools;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "fuzz_line: %s\nresponse (%zu bytes): %.*s\n", what, line.size(),
               static_cast<int>(line.size() > 2000 ? 2000 : line.size()), line.data());
  std::abort();
}

// The stand-ins echo every argument so that the escaping of arbitrary bytes
// (bad UTF-8, controls, U+2028) is exercised on both the success path and the
// error path; a text starting with 'x' takes the error path.
ToolOutcome echo(std::string text, const std::string& key) {
  if (!key.empty() && key[0] == 'x') return std::unexpected(text);
  return text;
}

// Stand-ins under the product's tool names (the corpus calls them), binding
// their arguments as the tools' own decoders do.
Tool echoTool(std::string name, std::vector<std::string> texts, bool withDias) {
  return testing::standInTool(
      std::move(name),
      [texts, withDias](const std::optional<std::string>& arguments,
                        deskrelay::helpdesk::Connector&) -> ToolOutcome {
        std::vector<std::string> values(texts.size());
        int64_t dias = 0;
        std::vector<json::Field> fields;
        for (size_t i = 0; i < texts.size(); ++i) fields.push_back(json::textField(texts[i], values[i]));
        if (withDias) fields.push_back(json::int64Field("dias", dias));
        bindArguments(arguments, fields);
        if (withDias && dias == 0) dias = 30;  // tools may write their default period
        std::string text;
        for (const std::string& v : values) text += v + "|";
        text += std::to_string(dias);
        return echo(text, values.empty() ? std::string() : values.back());
      });
}

const Registry& registry() {
  static const Registry r = [] {
    Registry reg;
    reg.add(echoTool("get_chamado", {"numero"}, false));
    reg.add(echoTool("pesquisar_chamados",
                     {"cliente", "fila", "atendente", "tipo", "categoria", "status", "busca"}, true));
    reg.add(echoTool("relatorio_chargeability", {"atendente", "fila", "equipe"}, true));
    return reg;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  static testing::NoHelpDesk connector;
  std::optional<std::string> out = handleLine(line, registry(), connector);
  if (!out) {
    // Only notifications (no id, or the initialized notice) and lines that
    // are not requests go unanswered.
    auto req = decodeRequest(deskrelay::text::trimSpace(line));
    if (req && req->id && !req->id->empty() && req->method != "notifications/initialized") {
      fail("a request with an id was not answered", line);
    }
    return 0;
  }

  const std::string& r = *out;
  if (r.empty() || r.back() != '\n') fail("response does not end in a line feed", r);
  if (r.find('\n') != r.size() - 1) fail("response holds more than one line", r);
  std::string_view body(r.data(), r.size() - 1);
  if (body.find('\r') != std::string_view::npos) fail("response holds a carriage return", r);

  auto doc = json::Document::parse(body);
  if (!doc) fail("response is not one JSON document", r);
  json::Value root = doc->root();
  if (!root.isObject()) fail("response is not an object", r);

  size_t jsonrpc = 0, ids = 0, results = 0, errors = 0;
  std::string_view idRaw;
  for (json::Value c = root.first(); c.valid(); c = c.next()) {
    std::string_view n = c.name();
    if (n == "jsonrpc") {
      ++jsonrpc;
      if (!c.isString() || c.text() != "2.0") fail("jsonrpc is not \"2.0\"", r);
    } else if (n == "id") {
      ++ids;
      idRaw = c.raw();
    } else if (n == "result") {
      ++results;
      if (!c.isObject()) fail("result is not an object", r);
    } else if (n == "error") {
      ++errors;
      if (!c.isObject()) fail("error is not an object", r);
    } else {
      fail("unexpected member in the envelope", r);
    }
  }
  if (jsonrpc != 1 || ids > 1 || results + errors != 1) fail("malformed envelope", r);

  // The answer carries the request's id, compacted, or none when it had none.
  auto req = decodeRequest(deskrelay::text::trimSpace(line));
  if (!req) fail("answered a line that does not decode as a request", r);
  if (req->id && !req->id->empty()) {
    std::string want;
    json::appendCompactRaw(want, *req->id);
    if (ids != 1 || idRaw != want) fail("answer does not carry the request's id", r);
  } else if (ids != 0) {
    fail("answer carries an id the request did not have", r);
  }
  return 0;
}
