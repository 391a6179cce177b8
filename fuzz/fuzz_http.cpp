// Fuzz target: what the HTTP mode reads from a request before any tool runs.
// The whole input is first read as raw request bytes by the request reader:
// it takes no more than it is given, a request it finishes keeps to the body
// limit, and a refusal has one of the framing statuses. Then the input is
// the body and four header values (Accept, Authorization, Origin, Host)
// separated by NUL bytes; Accept is also taken as MCP-Protocol-Version,
// Origin as Mcp-Name and Host as Mcp-Method. Nothing may crash; every answer the
// server gives without a tool is one JSON document our reader accepts, with
// the JSON-RPC envelope; Basic credentials come back with a user and a
// password and no colon in the user; a log line is one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/access.h"
#include "http/auth.h"
#include "http/log.h"
#include "http/limits.h"
#include "http/mcp.h"
#include "http/request_reader.h"
#include "protocol/json.h"

namespace {

using namespace deskrelay;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz_http: %s\n%.*s\n", what, static_cast<int>(text.size() > 2000 ? 2000 : text.size()),
               text.data());
  std::abort();
}

void checkAnswer(const std::string& answer) {
  auto doc = protocol::json::Document::parse(answer);
  if (!doc || !doc->root().isObject()) fail("an answer is not one JSON object", answer);
  if (!answer.starts_with(R"({"jsonrpc":"2.0")")) fail("an answer lacks the envelope", answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  {
    http::RequestReader reader;
    size_t used = 0;
    const auto state = reader.feed(in, used);
    if (used > size) fail("the reader took more than it was given", in);
    if (state == http::RequestReader::State::Done && reader.request().body().size() > http::kMaxBodyBytes) {
      fail("a body over the limit was taken", in);
    }
    if (state == http::RequestReader::State::Refused) {
      const int s = reader.refusal().status;
      if (s != 400 && s != 413 && s != 431 && s != 501 && s != 505) fail("a refusal with another status", in);
    }
  }
  std::vector<std::string_view> f;
  while (f.size() < 4) {
    const size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    f.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  f.push_back(in);
  f.resize(5);
  const std::string_view body = f[0], accept = f[1], authorization = f[2], origin = f[3], host = f[4];

  static const protocol::json::Data catalogue = protocol::json::Data::raw(R"({"tools":[]})");
  static const protocol::Dispatcher dispatcher(http::httpOffer(), catalogue);
  auto header = [](std::string_view v) { return http::Header{v.empty() ? 0u : 1u, std::string(v)}; };
  const http::RequestHead head{.accept = {1, "application/json"},
                               .contentType = {1, "application/json"},
                               .protocolVersion = header(accept),
                               .method = header(host),
                               .name = header(origin)};
  const http::Reply m = http::answerPost(dispatcher, head, body);
  if (m.call) {
    checkAnswer(http::callReply(*m.call, R"({"content":[]})").body);
    checkAnswer(http::busyReply(*m.call).body);
  } else if (m.status != 202) {
    checkAnswer(m.body);
  }
  (void)http::acceptsJson(accept);
  (void)http::isJsonContentType(accept);
  (void)http::decodeNameHeader(origin);

  static const http::TokenStore tokens = http::TokenStore::fromTokens({"fuzz-token-0123456789abcdef"});
  if (auto caller = http::authenticate(authorization, tokens)) {
    if (caller->kind == http::Caller::Kind::Basic) {
      if (caller->user.empty() || caller->pass.str().empty()) fail("empty Basic credentials", authorization);
      if (caller->user.find(':') != std::string::npos) fail("a colon in the Basic user", authorization);
    } else if (caller->token != 1) {
      fail("a token that is not there", authorization);
    }
    const std::string name = caller->logName();
    const std::string line = http::formatLogLine({.when = {}, .client = host, .httpMethod = "POST",
                                                  .path = "/mcp", .rpcMethod = m.rpcMethod,
                                                  .tool = origin, .status = 200, .caller = name});
    if (line.find('\n') != line.size() - 1) fail("a log line that is not one line", line);
  }

  for (bool loopback : {true, false}) {
    const http::AccessPolicy policy({"https://app.example"}, loopback);
    const bool originOk = policy.originAllowed(origin);
    const bool hostOk = policy.hostAllowed(host);
    // Off loopback only a listed origin passes, and any host does.
    if (!loopback && !hostOk) fail("a host refused off loopback", host);
    if (!loopback && originOk && origin.size() < 19) fail("an unlisted origin passed", origin);
  }
  return 0;
}
