// Black-box tests of the command line: --help, --version, --check (what it
// says about the settings, and the login's outcome) and unknown options. The
// password must never show, whatever the mode.
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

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
    EXPECT_EQ(r.err, "usage: deskrelay [--help | --version | --check | --http [HOST:]PORT ...]\n") << args[0];
  }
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
    // A stop() that comes before the accept loop runs is lost, and the join
    // below would wait for ever: a test that never logs in ends that fast.
    // The loop has no sign to give but its state, asked for up to 30 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(server_.is_running()) << "the stand-in help desk did not start";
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

TEST(CliE2E, CheckAgainstAClosedPortFails) {
  const std::string port = std::to_string(closedLoopbackPort());
  RunResult r = cli({"--check"}, {"QUALITOR_URL=http://e2e:" + kSecret + "@127.0.0.1:" + port + "/ws/x.php",
                                  "QUALITOR_USER=e2e", "QUALITOR_PASS=" + kSecret,
                                  "QUALITOR_TIMEOUT=5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: login to http://127.0.0.1:" + port + "/ws/x.php failed: ")) << r.err;
  EXPECT_NE(r.err.find("login request failed"), std::string::npos) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

// The failure line is libcurl's message as it came, whatever letters the
// password shares with it; only the endpoint's user-info is left out.
TEST(CliE2E, CheckFailureLineIsTheSameWhateverThePassword) {
  const std::string port = std::to_string(closedLoopbackPort());
  auto line = [&](const std::string& userInfo, const std::string& pass) {
    RunResult r = runProcess({deskrelayBinary(), "--check"}, "",
                             {"QUALITOR_URL=http://" + userInfo + "127.0.0.1:" + port + "/ws/x.php",
                              "QUALITOR_USER=e2e", "QUALITOR_PASS=" + pass, "QUALITOR_TIMEOUT=5"},
                             std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The time taken is the one part that may differ from run to run.
    return std::regex_replace(r.err, std::regex("after [0-9]+ ms"), "after # ms");
  };
  const std::string plain = line("", "unrelated-password-value");
  EXPECT_TRUE(plain.starts_with("error: login to http://127.0.0.1:" + port +
                                "/ws/x.php failed: login request failed: "))
      << plain;
  EXPECT_EQ(lineCount(plain), 1u) << plain;
  for (const std::string& pass :
       std::vector<std::string>{"a", "o", "port", "Failed to connect to 127.0.0.1 port " + port}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(line("", pass), plain);
    // Percent-encoded in the URL, as user-info must be.
    std::string encoded;
    for (char c : pass) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(line("e2e:" + encoded + "@", pass), plain);
  }
}

// What is missing or cannot work is named before the login is tried; an
// error stops the check there.
TEST(CliE2E, CheckNamesMissingAndWrongSettingsFirst) {
  const std::string range = ": expected a whole number of seconds from 1 to 2147483\n";
  struct Case {
    const char* name;
    std::vector<std::string> env;  // besides QUALITOR_USER; "URL" stands for the server's endpoint
    int exitCode;
    std::string err;  // the lines before the login's own, or all of them
    bool tried;
  };
  const Case cases[] = {
      {"all set", {"URL", "QUALITOR_PASS=" + kSecret}, 0, "", true},
      {"no password", {"URL"}, 0, "warning: QUALITOR_PASS is not set: the login sends an empty password\n",
       true},
      {"empty password", {"URL", "QUALITOR_PASS="}, 0,
       "warning: QUALITOR_PASS is not set: the login sends an empty password\n", true},
      {"no URL, and a time limit that is no number", {"QUALITOR_PASS=" + kSecret, "QUALITOR_TIMEOUT=ten"}, 1,
       "warning: QUALITOR_URL is not set: using the built-in default ", false},
      {"time limit zero", {"URL", "QUALITOR_PASS=" + kSecret, "QUALITOR_TIMEOUT=0"}, 1,
       "error: QUALITOR_TIMEOUT is \"0\"" + range, false},
      {"time limit with a fraction", {"URL", "QUALITOR_PASS=" + kSecret, "QUALITOR_TIMEOUT=1.5"}, 1,
       "error: QUALITOR_TIMEOUT is \"1.5\"" + range, false},
      {"time limit too large", {"URL", "QUALITOR_PASS=" + kSecret, "QUALITOR_TIMEOUT=3000000"}, 1,
       "error: QUALITOR_TIMEOUT is \"3000000\"" + range, false},
      {"CA bundle missing", {"URL", "QUALITOR_PASS=" + kSecret, "SSL_CERT_FILE=/nonexistent/ca.pem"}, 1,
       "error: SSL_CERT_FILE names \"/nonexistent/ca.pem\", which does not exist\n", false},
      {"CA directory missing", {"URL", "QUALITOR_PASS=" + kSecret, "SSL_CERT_DIR=/nonexistent/certs"}, 1,
       "error: SSL_CERT_DIR names \"/nonexistent/certs\", which does not exist\n", false},
      {"plain http to another host", {"QUALITOR_URL=http://svc:" + kSecret + "@helpdesk.example:8080/ws",
                                      "QUALITOR_PASS=" + kSecret}, 1,
       "error: QUALITOR_URL is plain http to helpdesk.example, which is not a loopback host: the password "
       "would cross the network unencrypted; use https\n",
       false},
      {"warning and error together", {"URL", "SSL_CERT_DIR=/nonexistent/certs"}, 1,
       "warning: QUALITOR_PASS is not set: the login sends an empty password\n"
       "error: SSL_CERT_DIR names \"/nonexistent/certs\", which does not exist\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginServer hd;
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(hd.port()) + "/ws/WSGeneral.php";
    std::vector<std::string> env = {"QUALITOR_USER=svc", "QUALITOR_URL=", "QUALITOR_PASS=",
                                    "QUALITOR_TIMEOUT=", "SSL_CERT_FILE=", "SSL_CERT_DIR="};
    for (const std::string& e : c.env) env.push_back(e == "URL" ? "QUALITOR_URL=" + endpoint : e);
    RunResult r = cli({"--check"}, env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(hd.posts(), c.tried ? 1 : 0);
    if (c.tried) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "ok: logged in to " + endpoint + "\n");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    }
  }
}

// The HTTP service reviews the endpoint as --check does and refuses to start,
// with the same line, on one that cannot work; it never tries the help desk.
TEST(CliE2E, HttpRefusesAnEndpointThatCannotWork) {
  LoginServer hd;
  const std::string loopback = "127.0.0.1:" + std::to_string(hd.port());
  struct Case {
    std::string url;
    std::string says;
  } cases[] = {
      {"http://svc:" + kSecret + "@helpdesk.example/ws", "error: QUALITOR_URL is plain http to helpdesk.example,"},
      {"https://" + loopback + "0000/ws", "error: QUALITOR_URL has a port that cannot work"},
      {"https://127.0.0.1:/ws", "error: QUALITOR_URL has a port that cannot work"},
      {"gopher://" + loopback + "/ws", "error: QUALITOR_URL uses the scheme \"gopher\""},
      {"helpdesk.example/ws", "error: QUALITOR_URL cannot be read as a URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::vector<std::string> env = {"QUALITOR_URL=" + c.url, "QUALITOR_USER=svc",
                                          "QUALITOR_PASS=" + kSecret, "DESKRELAY_HTTP_TOKENS_FILE="};
    const RunResult check = cli({"--check"}, env);
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_TRUE(check.err.starts_with(c.says)) << check.err;
    EXPECT_EQ(lineCount(check.err), 1u) << check.err;
    const RunResult http = cli({"--http", "127.0.0.1:0"}, env);
    EXPECT_EQ(http.exitCode, 1);
    EXPECT_EQ(http.out, "");
    EXPECT_EQ(http.err, check.err);
  }
  EXPECT_EQ(hd.posts(), 0);
}

// The server says nothing of the settings that --check names: it uses the
// default for an unusable time limit and answers as always.
TEST(CliE2E, ServerModeIsSilentAboutTheSettings) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"QUALITOR_URL=http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ws",
                                 "QUALITOR_PASS=" + kSecret},
        {"QUALITOR_TIMEOUT=ten", "SSL_CERT_FILE=/nonexistent/ca.pem", "SSL_CERT_DIR=/nonexistent/certs"}}) {
    RunResult r = runProcess({deskrelayBinary()}, "{\"id\":1,\"method\":\"ping\"}\n", env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace deskrelay::testing
