#include "protocol/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/testing/stand_ins.h"

namespace deskrelay::protocol::cli {
namespace {

TEST(Cli, ParsesTheFourModes) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(parseArguments(V{}), Mode::Serve);
  EXPECT_EQ(parseArguments(V{"--help"}), Mode::Help);
  EXPECT_EQ(parseArguments(V{"-h"}), Mode::Help);
  EXPECT_EQ(parseArguments(V{"--version"}), Mode::Version);
  EXPECT_EQ(parseArguments(V{"--check"}), Mode::Check);
  for (V bad : {V{"--nope"}, V{"-v"}, V{""}, V{"help"}, V{"--help", "--check"}, V{"--HELP"},
                V{"--version="}}) {
    EXPECT_EQ(parseArguments(bad), Mode::Usage);
  }
}

TEST(Cli, UserInfoIsRemovedFromEndpoints) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"https://host/ws", "https://host/ws"},
           Case{"https://u:p@host/ws", "https://host/ws"},
           Case{"https://u@host:8443/ws?a=b@c", "https://host:8443/ws?a=b@c"},
           Case{"http://a@b:c@127.0.0.1:9/x", "http://127.0.0.1:9/x"},
           Case{"https://u:p@host", "https://host"},
           Case{"https://host/p@th", "https://host/p@th"},
           Case{"u:p@host/x", "host/x"},
           Case{"", ""},
       }) {
    EXPECT_EQ(withoutUserInfo(c.in), c.out) << c.in;
  }
}

TEST(Cli, CheckLinesNeverShowThePassword) {
  EXPECT_EQ(checkOkLine("https://u:pw@host/ws"), "ok: logged in to https://host/ws\n");
  std::string fail = checkFailLine("https://u:hunter2@host/ws", "hunter2",
                                   "login request failed: hunter2 at https://u:hunter2@host/ws\n");
  EXPECT_EQ(fail, "error: login to https://host/ws failed: login request failed: *** at https://host/ws \n");
  EXPECT_EQ(fail.find("hunter2"), std::string::npos);
  EXPECT_EQ(checkFailLine("https://h/", "", "token not found in login response"),
            "error: login to https://h/ failed: token not found in login response\n");
  // An unencoded '/' in the password hides the user-info from the parser.
  EXPECT_EQ(checkFailLine("http://alice:Pw/In@127.0.0.1:9/ws", "", "bad port in http://alice:Pw/In@127.0.0.1:9/ws"),
            "error: login to http://***@127.0.0.1:9/ws failed: bad port in http://***@127.0.0.1:9/ws\n");
}

TEST(Cli, HelpNamesTheSettingsAndDefaults) {
  Registry tools;
  tools.add(testing::standInTool("long_tool_name", nullptr));
  tools.add(testing::standInTool("short", nullptr));
  Tool summarised = testing::standInTool("x", nullptr);
  summarised.summary = "does x";
  tools.add(summarised);
  std::string h = helpText("1.0.0", "https://example.invalid/ws", "svc", "/opt/bin/deskrelay", tools);
  // One line a tool, in order, summaries lined up after the longest name.
  EXPECT_NE(h.find(":\n  long_tool_name  \n  short           \n  x               does x\n\n"),
            std::string::npos)
      << h;
  for (const char* want : {"deskrelay 1.0.0", "QUALITOR_URL", "QUALITOR_USER", "QUALITOR_PASS",
                           "QUALITOR_COMPANY", "QUALITOR_TIMEOUT", "SSL_CERT_FILE", "SSL_CERT_DIR",
                           "default: https://example.invalid/ws", "default: svc", "default: 1",
                           "default: 60", "--check", "--version", "\"command\": \"/opt/bin/deskrelay\"",
                           "\"env\"", "mcpServers", "standard error", "exits with\nstatus 0"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(versionText("1.0.0"), "deskrelay 1.0.0\n");
  EXPECT_EQ(usageText(), "usage: deskrelay [--help | --version | --check]\n");
}

}  // namespace
}  // namespace deskrelay::protocol::cli
