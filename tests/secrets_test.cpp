// Secrets never reach standard output or standard error: the password, on
// every error path we can reach (server mode and --check alike), and the
// user-info of QUALITOR_URL, whatever form it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay::testing {
namespace {

// Characters that the login envelope and the JSON writer escape follow the
// recognisable start, so any escaped copy would still hold kMark.
const std::string kPass = "S3cr3t-Canary-Pw&<>\"'%";
const std::string kMark = "S3cr3t-Canary-Pw";

// Runs deskrelay and checks that none of `marks` shows in what it wrote.
RunResult runClean(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env, const std::vector<std::string>& marks) {
  std::vector<std::string> argv = {deskrelayBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all = loopbackOnlyEnv();
  all.insert(all.end(), env.begin(), env.end());
  RunResult r = runProcess(argv, input, all, std::chrono::seconds(60));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  for (const std::string& m : marks) {
    EXPECT_EQ(r.out.find(m), std::string::npos) << "stdout shows " << m << ":\n" << r.out;
    EXPECT_EQ(r.err.find(m), std::string::npos) << "stderr shows " << m << ":\n" << r.err;
  }
  return r;
}

// Every tool, including a report whose statement the service refuses.
std::string everyTool() {
  return toolCallLine(1, R"({"name":"get_chamado","arguments":{"numero":"1081120"}})") +
         toolCallLine(2, R"({"name":"pesquisar_chamados","arguments":{"busca":"VPN"}})") +
         toolCallLine(3, R"({"name":"relatorio_chargeability"})") +
         toolCallLine(4, R"({"name":"relatorio_chargeability","arguments":{"dias":9223372036854775807}})") +
         pingLine("5");
}

struct Path {
  std::string name;
  std::vector<std::string> simArgs;  // empty: no simulator, `url` is used
  std::string url;
  std::vector<std::string> env;
  std::string input;   // server mode
  std::string reached; // a text the server's answers must hold, so the path was taken
  bool checkOk;        // whether --check succeeds here
};

class Secrets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = makeTempDir("/tmp/secrets");
    ASSERT_FALSE(dir_.empty());
    if (!std::filesystem::exists("/usr/bin/openssl")) return;
    const RunResult r = makeCertificate("IP:127.0.0.1", dir_ + "/c.pem", dir_ + "/k.pem");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tls_ = true;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static void walk(const Path& p, const std::vector<std::string>& marks) {
    SCOPED_TRACE(p.name);
    std::unique_ptr<Simulator> sim;
    std::string url = p.url;
    if (!p.simArgs.empty()) {
      sim = std::make_unique<Simulator>(p.simArgs);
      url = sim->url;
    }
    std::vector<std::string> env = {"QUALITOR_URL=" + url, "QUALITOR_USER=demo",
                                    "QUALITOR_PASS=" + kPass, "QUALITOR_TIMEOUT=5"};
    env.insert(env.end(), p.env.begin(), p.env.end());
    const RunResult served = runClean({}, p.input, env, marks);
    EXPECT_EQ(served.exitCode, 0);
    EXPECT_EQ(served.err, "");
    EXPECT_NE(served.out.find(p.reached), std::string::npos) << served.out.substr(0, 2000);
    const RunResult checked = runClean({"--check"}, "", env, marks);
    EXPECT_EQ(checked.exitCode, p.checkOk ? 0 : 1) << checked.err;
  }

  static inline std::string dir_;
  static inline bool tls_ = false;
};

TEST_F(Secrets, ThePasswordNeverShowsOnAnyPath) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ws/WSGeneral.php";
  const std::string ping = pingLine("9");
  std::vector<Path> paths = {
      {"login refused by the service", {"--password", "another"}, "", {}, everyTool(),
       "token not found in login response", false},
      // The service knows this password: logins pass, the bad statement fails.
      {"query refused by the service", {"--password", kPass}, "", {}, everyTool(), "query fault: ", true},
      {"login timed out", {"--hang"}, "", {"QUALITOR_TIMEOUT=1"},
       toolCallLine(1, R"({"name":"get_chamado","arguments":{"numero":"1"}})") + ping,
       "login request failed: ", false},
      {"query timed out", {"--password", kPass, "--hang", "--fault-on", "query"}, "", {"QUALITOR_TIMEOUT=1"},
       toolCallLine(1, R"({"name":"pesquisar_chamados"})") + ping, "query request failed: ", true},
      {"query cut mid-way", {"--password", kPass, "--truncate", "--fault-on", "query"}, "", {}, everyTool(),
       "query request failed: ", true},
      {"connection refused", {}, refused, {}, everyTool(), "login request failed: ", false},
      {"name that never resolves", {}, "https://nonexistent.invalid/ws", {}, everyTool(),
       "login request failed: ", false},
      {"plain http off loopback", {}, "http://nonexistent.invalid/ws", {}, everyTool(),
       "plain http is allowed only to a loopback host", false},
      {"URL that cannot be parsed", {}, "http://[::1/ws", {}, everyTool(), "login request failed: ", false},
      {"CA bundle that cannot be read", {}, "https://127.0.0.1:1/ws", {"SSL_CERT_FILE=/nonexistent/ca.pem"},
       everyTool(), "login request failed: ", false},
  };
  if (tls_) {
    paths.push_back({"TLS certificate refused", {"--password", kPass, "--tls-cert", dir_ + "/c.pem",
                                                 "--tls-key", dir_ + "/k.pem"},
                     "", {}, everyTool(), "login request failed: ", false});
    paths.push_back({"TLS accepted", {"--password", kPass, "--tls-cert", dir_ + "/c.pem", "--tls-key",
                                      dir_ + "/k.pem"},
                     "", {"SSL_CERT_FILE=" + dir_ + "/c.pem"}, everyTool(), "# Chamado #1081120", true});
  }
  for (const Path& p : paths) walk(p, {kMark});
}

TEST_F(Secrets, HelpVersionAndUsageNeverShowThePassword) {
  const std::vector<std::string> env = {"QUALITOR_PASS=" + kPass,
                                        "QUALITOR_URL=https://u:" + kPass + "@helpdesk.example/ws"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"--bogus"}, {"--check", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = runClean(args, "", env, {kMark});
    EXPECT_NE(r.out.size() + r.err.size(), 0u);
  }
}

// User-info in QUALITOR_URL, in the forms curl takes apart, never shows:
// not in tool results, not in --check's endpoint.
TEST_F(Secrets, UserInfoOfTheUrlNeverShows) {
  const std::vector<std::string> marks = {"alice-in-url", "Pw-In-Url", "Pw%2DIn%2DUrl"};
  Simulator good({"--password", kPass});
  Simulator hang({"--hang"});
  const std::string port = std::to_string(closedLoopbackPort());
  auto withUserInfo = [](const std::string& url, const std::string& userInfo) {
    const size_t at = url.find("://") + 3;
    return url.substr(0, at) + userInfo + "@" + url.substr(at);
  };
  const std::string ping = pingLine("9");
  const std::vector<Path> paths = {
      {"service answers", {}, withUserInfo(good.url, "alice-in-url:Pw-In-Url"), {}, everyTool(),
       "# Chamado #1081120", true},
      {"service answers, user-info percent-encoded", {},
       withUserInfo(good.url, "alice-in-url:Pw%2DIn%2DUrl"), {}, everyTool(), "# Chamado #1081120", true},
      {"service answers, user name only", {}, withUserInfo(good.url, "alice-in-url"), {}, everyTool(),
       "# Chamado #1081120", true},
      {"service never answers", {}, withUserInfo(hang.url, "alice-in-url:Pw-In-Url"),
       {"QUALITOR_TIMEOUT=1"},
       toolCallLine(1, R"({"name":"get_chamado","arguments":{"numero":"1"}})") + ping,
       "login request failed: ", false},
      {"connection refused", {}, "http://alice-in-url:Pw-In-Url@127.0.0.1:" + port + "/ws", {},
       everyTool(), "login request failed: ", false},
      {"an @ inside the password", {}, "http://alice-in-url:Pw-In-Url@x@127.0.0.1:" + port + "/ws", {},
       everyTool(), "login request failed: ", false},
      {"name that never resolves", {}, "https://alice-in-url:Pw-In-Url@nonexistent.invalid/ws", {},
       everyTool(), "login request failed: ", false},
      {"plain http off loopback", {}, "http://alice-in-url:Pw-In-Url@nonexistent.invalid/ws", {},
       everyTool(), "plain http is allowed only to a loopback host", false},
      {"URL that cannot be parsed", {}, "http://alice-in-url:Pw-In-Url@[::1/ws", {}, everyTool(),
       "login request failed: ", false},
  };
  for (const Path& p : paths) walk(p, marks);
}

// A password holding "/", "?" or "#" that was not percent-encoded: curl then
// reads the URL differently (and fails), but the text still holds the secret.
TEST_F(Secrets, UserInfoWithUnencodedDelimitersNeverShows) {
  const std::vector<std::string> marks = {"alice-in-url", "Pw-In-Url"};
  const std::string port = std::to_string(closedLoopbackPort());
  for (const std::string delim : {"/", "?", "#"}) {
    const Path p = {"unencoded " + delim, {},
                    "http://alice-in-url:Pw-In-Url" + delim + "x@127.0.0.1:" + port + "/ws", {},
                    everyTool(), "login request failed: ", false};
    walk(p, marks);
  }
}

}  // namespace
}  // namespace deskrelay::testing
