/*
 * Pins the command line's behaviour and its exact wording. Short lines are compared whole, while
 * the long help text is searched for the pieces that must be in it. The cases about endpoints
 * carry made-up credentials in several positions, to show that none reaches the output. The
 * functions under test only turn arguments into values, so no case needs a terminal, a network or
 * the environment; the help test builds its own small registry.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testing/stand_ins.h"

namespace deskrelay::app {
namespace {

TEST(Cli, ParsesTheFourModes) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(parseArguments(V{}), Mode::Serve);
  EXPECT_EQ(parseArguments(V{"--help"}), Mode::Help);
  EXPECT_EQ(parseArguments(V{"-h"}), Mode::Help);
  EXPECT_EQ(parseArguments(V{"--version"}), Mode::Version);
  EXPECT_EQ(parseArguments(V{"--check"}), Mode::Check);
  // Near misses must not be taken for an option: an empty argument, a missing "--", the wrong
  // case, a trailing '=', and two options that would each be valid alone.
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
  // The cases cover an '@' in the query or path, which must stay, a user-info that holds an '@'
  // itself, a URL that ends with the authority, one without a scheme, and the empty string.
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

// The endpoint loses its user-info; the detail is the message as it came,
// whatever letters the password shares with it.
TEST(Cli, CheckLinesShowTheEndpointWithoutUserInfoAndTheDetailUnchanged) {
  EXPECT_EQ(checkOkLine("https://u:pw@host/ws"), "ok: logged in to https://host/ws\n");
  const std::string detail = "login request failed: Failed to connect to 127.0.0.1 port 40001 after 0 ms: "
                             "Couldn't connect to server";
  // Each password also occurs in the endpoint's or the detail's ordinary wording. If the line were
  // cleaned by replacing the password wherever it appears, "a" or "port" would damage the message
  // and this comparison would fail.
  for (const char* pass : {"a", "port", "Connect-to-the-server-with-a-long-password"}) {
    EXPECT_EQ(checkFailLine(std::string("http://svc:") + pass + "@127.0.0.1:40001/ws", detail),
              "error: login to http://127.0.0.1:40001/ws failed: " + detail + "\n")
        << pass;
  }
  EXPECT_EQ(checkFailLine("https://h/", "token not found in login response"),
            "error: login to https://h/ failed: token not found in login response\n");
  // One line, whatever the message held.
  EXPECT_EQ(checkFailLine("https://h/", "two\nlines\r\n"), "error: login to https://h/ failed: two lines\n");
  // An unencoded '/' in the password hides the user-info from the parser:
  // everything up to the last '@' may be secret.
  EXPECT_EQ(checkFailLine("http://alice:Pw/In@127.0.0.1:9/ws", "Port number was not a decimal number"),
            "error: login to http://***@127.0.0.1:9/ws failed: Port number was not a decimal number\n");
}

TEST(Cli, CheckNotesArePrefixedBySeverity) {
  EXPECT_EQ(checkNoteLine(false, "QUALITOR_URL is not set"), "warning: QUALITOR_URL is not set\n");
  // The quotes inside the text stay as they are, and its own newline does not add a second one.
  EXPECT_EQ(checkNoteLine(true, "QUALITOR_TIMEOUT is \"x\"\n"), "error: QUALITOR_TIMEOUT is \"x\"\n");
}

TEST(Cli, HelpNamesTheSettingsAndDefaults) {
  tools::Registry registry;
  registry.add(tools::testing::standInTool("long_tool_name", nullptr));
  registry.add(tools::testing::standInTool("short", nullptr));
  // Only this tool gets a summary, so the expected list shows both forms: a padded name with
  // nothing after it, and one whose summary starts in the shared column.
  tools::Tool summarised = tools::testing::standInTool("x", nullptr);
  summarised.summary = "does x";
  registry.add(summarised);
  std::string h = helpText("1.0.0", "https://example.invalid/ws", "svc", "/opt/bin/deskrelay", registry);
  // One line a tool, in order, summaries lined up after the longest name.
  EXPECT_NE(h.find(":\n  long_tool_name  \n  short           \n  x               does x\n\n"),
            std::string::npos)
      << h;
  // Some of these pieces span a line break or include the quotes around a value, so they check the
  // layout as well as the words. The "1.0.0" comes from the argument above, not from the build's
  // version.
  for (const char* want : {"deskrelay 1.0.0", "QUALITOR_URL", "QUALITOR_USER", "QUALITOR_PASS",
                           "QUALITOR_COMPANY", "QUALITOR_TIMEOUT", "SSL_CERT_FILE", "SSL_CERT_DIR",
                           "default: https://example.invalid/ws", "default: svc", "default: 1",
                           "default: 60", "--check", "--version", "\"command\": \"/opt/bin/deskrelay\"",
                           "\"env\"", "mcpServers", "standard error", "exits with\nstatus 0", "\"warning: ...\")",
                           // the tokens file's format
                           "holds one token a line", "starting with \"#\"", "byte order mark",
                           "given twice", "or to root"}) {
    // The missing piece is printed on failure, since the help text as a whole would not show which
    // one it was.
    EXPECT_NE(h.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(versionText("1.0.0"), "deskrelay 1.0.0\n");
  EXPECT_EQ(usageText(), "usage: deskrelay [--help | --version | --check | --http [HOST:]PORT ...]\n");
}

}  // namespace
}  // namespace deskrelay::app
