#include "http/log.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace deskrelay::http
