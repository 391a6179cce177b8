// Black-box tests of the command line (issue 7): --help, --version, --check
// and unknown options. The password must never show, whatever the mode.
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/subprocess.h"

namespace deskrelay::testing {
namespace {

const std::string kSecret = "Pw-7c1e-never-printed";

RunResult cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {deskrelayBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = runProcess(argv, "", env, std::chrono::seconds(60));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
  return r;
}

size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(CliE2E, Version) {
  RunResult r = cli({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "deskrelay 1.0.0\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliE2E, HelpShowsSettingsAndDefaultsButNeverThePassword) {
  RunResult r = cli({"--help"}, {"QUALITOR_PASS=" + kSecret, "QUALITOR_URL=https://u:" + kSecret +
                                                                 "@helpdesk.example/ws"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  for (const char* want :
       {"deskrelay 1.0.0", "MCP", "2024-11-05", "get_chamado", "pesquisar_chamados",
        "relatorio_chargeability", "QUALITOR_URL", "QUALITOR_USER", "QUALITOR_PASS",
        "QUALITOR_COMPANY", "QUALITOR_TIMEOUT", "SSL_CERT_FILE", "SSL_CERT_DIR", "default: 1",
        "default: 60", "--check", "--version", "\"command\":", "\"env\":", "mcpServers"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want;
  }
  // The compiled-in defaults are shown (whatever the build set them to).
  EXPECT_NE(r.out.find("QUALITOR_URL"), std::string::npos);
  EXPECT_NE(r.out.find("default: http"), std::string::npos);
  // The example's command is this very binary.
  EXPECT_NE(r.out.find("\"command\": \"/"), std::string::npos);
}

TEST(CliE2E, UnknownOptionsPrintTheUsageAndExitTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--nope"}, {"-x"}, {"check"}, {"--help", "--version"}, {""}}) {
    RunResult r = cli(args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "usage: deskrelay [--help | --version | --check]\n") << args[0];
  }
}

TEST(CliE2E, CheckAgainstAClosedPortFails) {
  RunResult r = cli({"--check"}, {"QUALITOR_URL=http://e2e:" + kSecret + "@127.0.0.1:9/ws/x.php",
                                  "QUALITOR_USER=e2e", "QUALITOR_PASS=" + kSecret,
                                  "QUALITOR_TIMEOUT=5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: login to http://127.0.0.1:9/ws/x.php failed: ")) << r.err;
  EXPECT_NE(r.err.find("login request failed"), std::string::npos) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

// A help desk on loopback that answers every login with a token.
class LoginServer {
 public:
  LoginServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts_;
      lastBody_ = req.body;
      res.set_header("Set-Cookie", "PHPSESSID=e2e; path=/");
      res.set_content(
          "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:loginResponse>"
          "<result xsi:type=\"xsd:string\">tok-e2e</result></ns1:loginResponse>"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
          "text/xml");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // bind_to_any_port already listens: connections queue until accepted.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoginServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int posts() const { return posts_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> posts_{0};
  std::string lastBody_;
};

TEST(CliE2E, CheckLogsInAndShowsTheEndpointWithoutUserInfo) {
  LoginServer hd;
  std::string endpoint = "http://127.0.0.1:" + std::to_string(hd.port()) + "/ws/WSGeneral.php";
  RunResult r = cli({"--check"}, {"QUALITOR_URL=http://svc:" + kSecret + "@127.0.0.1:" +
                                      std::to_string(hd.port()) + "/ws/WSGeneral.php",
                                  "QUALITOR_USER=svc", "QUALITOR_PASS=" + kSecret,
                                  "QUALITOR_TIMEOUT=10"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ok: logged in to " + endpoint + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hd.posts(), 1);
}

TEST(CliE2E, ServerModeIsUnchangedByTheCommandLine) {
  RunResult r = runProcess({deskrelayBinary()}, "{\"id\":1,\"method\":\"ping\"}\n",
                           {"QUALITOR_URL=http://127.0.0.1:9/ws", "QUALITOR_PASS=" + kSecret});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace deskrelay::testing
