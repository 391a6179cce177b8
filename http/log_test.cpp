#include "http/log.h"

#include <gtest/gtest.h>

#include <map>

#include "protocol/json.h"

namespace deskrelay::http {
namespace {

TEST(HttpLog, OneLineWithEveryField) {
  LogEntry e{.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797767134123)),
             .client = "127.0.0.1",
             .httpMethod = "POST",
             .path = "/mcp",
             .rpcMethod = "tools/call",
             .tool = "get_chamado",
             .status = 200,
             .duration = std::chrono::microseconds(1234),
             .caller = "token=2"};
  EXPECT_EQ(formatLogLine(e),
            "2026-12-20T11:45:34.123Z 127.0.0.1 POST /mcp tools/call get_chamado 200 1.234ms token=2\n");
  e.rpcMethod = "";
  e.tool = "";
  e.caller = "";
  e.status = 401;
  EXPECT_EQ(formatLogLine(e), "2026-12-20T11:45:34.123Z 127.0.0.1 POST /mcp - - 401 1.234ms -\n");
}

TEST(HttpLog, ClientTextCannotForgeLines) {
  LogEntry e{.when = {}, .client = "::1", .httpMethod = "POST", .path = "/mcp", .rpcMethod = "tools/call",
             .tool = "x\n2026-01-01 forged 200", .status = 200, .caller = "user=a b\\c"};
  const std::string line = formatLogLine(e);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find("x\\x0a2026-01-01\\x20forged\\x20200"), std::string::npos) << line;
  EXPECT_NE(line.find("user=a\\x20b\\x5cc"), std::string::npos) << line;
  const std::string longName(500, 't');
  e.tool = longName;
  EXPECT_NE(formatLogLine(e).find(std::string(100, 't') + "... "), std::string::npos);
}


TEST(HttpLog, TextFieldEscaping) {
  const std::string a99(99, 'a'), a100(100, 'a');
  struct Case {
    std::string field, shown;
  } cases[] = {
      {"get_chamado", "get_chamado"},
      {"Jos\xc3\xa9 \xf0\x9f\x98\x80", "Jos\xc3\xa9\\x20\xf0\x9f\x98\x80"},  // UTF-8 stays, the space goes
      {"\xff", "\\xff"},                                   // never UTF-8
      {"a\xc3", "a\\xc3"},                                 // a sequence cut short
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xc2\x85next", "\\xc2\\x85next"},                // NEL, a C1 control
      {"x\xe2\x80\xa8y", "x\\xe2\\x80\\xa8y"},         // LINE SEPARATOR
      {"\xe2\x80\xae" "evil", "\\xe2\\x80\\xae" "evil"},     // RIGHT-TO-LEFT OVERRIDE
      {"\xe2\x81\xa6i", "\\xe2\\x81\\xa6i"},           // LEFT-TO-RIGHT ISOLATE
      {"\xc2\xa0" "nbsp", "\xc2\xa0" "nbsp"},                   // U+00A0 is text
      {"t\tq\"d\x7f", "t\\x09q\\x22d\\x7f"},
      {a100, a100},                                         // at the limit: whole
      {a100 + "b", a100 + "..."},
      {a99 + "\xc3\xa9", a99 + "..."},                      // a character is not split
      {a99 + "\xff\xff", a99 + "\\xff..."},                // an invalid byte is one of its own
  };
  for (const auto& c : cases) {
    const LogEntry e{.when = {}, .client = "::1", .httpMethod = "POST", .path = "/mcp",
                     .rpcMethod = "tools/call", .tool = c.field, .status = 200, .caller = "token=1"};
    EXPECT_EQ(formatLogLine(e), "1970-01-01T00:00:00.000Z ::1 POST /mcp tools/call " + c.shown +
                                    " 200 0.000ms token=1\n")
        << c.field;
  }
}

// The JSON line's members, each as its raw JSON text.
std::map<std::string, std::string> members(const std::string& line) {
  std::map<std::string, std::string> m;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  const auto doc = protocol::json::Document::parse(std::string_view(line).substr(0, line.size() - 1));
  EXPECT_TRUE(doc.has_value()) << line;
  if (!doc) return m;
  EXPECT_TRUE(doc->root().isObject());
  doc->root().forEach([&](protocol::json::Value v) { m[std::string(v.name())] = std::string(v.raw()); });
  return m;
}

TEST(HttpLog, JsonLineHasEveryField) {
  const LogEntry e{.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797767134123)),
                   .client = "127.0.0.1",
                   .httpMethod = "POST",
                   .path = "/mcp",
                   .rpcMethod = "tools/call",
                   .tool = "get_chamado",
                   .status = 200,
                   .duration = std::chrono::microseconds(1234),
                   .caller = "token=2",
                   .helpdeskTime = std::chrono::microseconds(987),
                   .resultBytes = 5120,
                   .traceId = "4bf92f3577b34da6a3ce929d0e0e4736",
                   .protocolVersion = "2025-06-18"};
  const std::map<std::string, std::string> want = {
      {"time", "\"2026-12-20T11:45:34.123Z\""},
      {"client", "\"127.0.0.1\""},
      {"http_method", "\"POST\""},
      {"path", "\"/mcp\""},
      {"rpc_method", "\"tools/call\""},
      {"tool", "\"get_chamado\""},
      {"status", "200"},
      {"duration_ms", "1.234"},
      {"caller", "\"token=2\""},
      {"helpdesk_ms", "0.987"},
      {"result_bytes", "5120"},
      {"trace_id", "\"4bf92f3577b34da6a3ce929d0e0e4736\""},
      {"protocol_version", "\"2025-06-18\""},
  };
  EXPECT_EQ(members(formatLogLine(e, LogFormat::Json)), want);
  // The text line is today's, whatever the new fields hold.
  EXPECT_EQ(formatLogLine(e),
            "2026-12-20T11:45:34.123Z 127.0.0.1 POST /mcp tools/call get_chamado 200 1.234ms token=2\n");
}

TEST(HttpLog, JsonLineEscapesWhatTheClientSent) {
  struct Case {
    std::string tool;
    std::string decoded;  // the member's text, read back; empty: null
  } cases[] = {
      {"", ""},
      {"x\n{\"forged\":1}", "x\n{\"forged\":1}"},
      {"Jos\xc3\xa9", "Jos\xc3\xa9"},
      {"a\xff\xc3" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},  // each invalid byte is U+FFFD
      {"\xe2\x80\xa8<&>\\", "\xe2\x80\xa8<&>\\"},
      {std::string(150, 'q'), std::string(100, 'q') + "..."},
  };
  for (const auto& c : cases) {
    const LogEntry e{.when = {}, .client = "", .httpMethod = "POST", .path = "/mcp", .rpcMethod = "",
                     .tool = c.tool, .status = 401};
    const std::string line = formatLogLine(e, LogFormat::Json);
    auto m = members(line);
    EXPECT_EQ(m["client"], "null");
    EXPECT_EQ(m["rpc_method"], "null");
    EXPECT_EQ(m["trace_id"], "null");
    EXPECT_EQ(m["helpdesk_ms"], "0.000");
    EXPECT_EQ(m["result_bytes"], "0");
    if (c.decoded.empty()) {
      EXPECT_EQ(m["tool"], "null");
      continue;
    }
    const std::string raw = m["tool"];
    const auto doc = protocol::json::Document::parse(raw);
    ASSERT_TRUE(doc.has_value()) << raw;
    EXPECT_EQ(doc->root().text(), c.decoded) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find("\xe2\x80\xa8"), std::string::npos) << "U+2028 written raw";
  }
}

TEST(HttpLog, LogFormatNames) {
  EXPECT_EQ(parseLogFormat("text"), LogFormat::Text);
  EXPECT_EQ(parseLogFormat("json"), LogFormat::Json);
  for (std::string_view bad : {"", "JSON", "Text", "json ", "logfmt"}) {
    const auto r = parseLogFormat(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "--log-format must be text or json");
  }
}

}  // namespace
}  // namespace deskrelay::http
