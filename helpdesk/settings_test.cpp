// Settings read from the environment: set values and the defaults.
#include "helpdesk/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace deskrelay::helpdesk {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : kVars) unsetenv(k);
  }
  void TearDown() override {
    for (const char* k : kVars) unsetenv(k);
  }
  static constexpr const char* kVars[] = {"QUALITOR_URL",     "QUALITOR_USER", "QUALITOR_PASS",
                                          "QUALITOR_COMPANY", "QUALITOR_TIMEOUT",
                                          "SSL_CERT_FILE",    "SSL_CERT_DIR",  "DESKRELAY_T_X"};
};

TEST_F(SettingsTest, EnvOrDefault) {
  EXPECT_EQ(envOrDefault("DESKRELAY_T_X", "def"), "def");
  setenv("DESKRELAY_T_X", "", 1);
  EXPECT_EQ(envOrDefault("DESKRELAY_T_X", "def"), "def");
  setenv("DESKRELAY_T_X", "  v  ", 1);
  EXPECT_EQ(envOrDefault("DESKRELAY_T_X", "def"), "  v  ");
}

TEST_F(SettingsTest, Defaults) {
  const Settings s = readSettings();
  EXPECT_EQ(s.url, defaultURL());
  EXPECT_EQ(s.user, defaultUser());
  EXPECT_EQ(s.pass, "");
  EXPECT_EQ(s.company, "1");
  EXPECT_EQ(s.timeoutSeconds, 60);
  EXPECT_EQ(s.caFile, "");
  EXPECT_EQ(s.caDir, "");
  EXPECT_TRUE(std::string_view(defaultURL()).ends_with("/ws/services/General/WSGeneral.php"));
  EXPECT_FALSE(std::string_view(defaultUser()).empty());
}

TEST_F(SettingsTest, FromEnvironmentUnchanged) {
  setenv("QUALITOR_URL", "https://h.example/ws/services/General/WSGeneral.php", 1);
  setenv("QUALITOR_USER", "svc", 1);
  setenv("QUALITOR_PASS", "p&<ss", 1);
  setenv("QUALITOR_COMPANY", " 7 ", 1);
  setenv("SSL_CERT_FILE", "/tmp/ca.pem", 1);
  setenv("SSL_CERT_DIR", "/tmp/cas", 1);
  const Settings s = readSettings();
  EXPECT_EQ(s.url, "https://h.example/ws/services/General/WSGeneral.php");
  EXPECT_EQ(s.user, "svc");
  EXPECT_EQ(s.pass, "p&<ss");
  EXPECT_EQ(s.company, " 7 ");
  EXPECT_EQ(s.caFile, "/tmp/ca.pem");
  EXPECT_EQ(s.caDir, "/tmp/cas");
  setenv("QUALITOR_COMPANY", "", 1);
  EXPECT_EQ(readSettings().company, "1");
}

TEST_F(SettingsTest, Timeout) {
  const std::pair<const char*, long> cases[] = {
      {"10", 10}, {"1", 1},   {"0", 60},   {"-5", 60},  {"abc", 60},         {" 5", 60},
      {"5 ", 60}, {"+5", 60}, {"1.5", 60}, {"", 60},    {"99999999999999999999", 2147483},
      {"007", 7}};
  for (const auto& [text, want] : cases) {
    setenv("QUALITOR_TIMEOUT", text, 1);
    EXPECT_EQ(readSettings().timeoutSeconds, want) << text;
  }
}

TEST_F(SettingsTest, ReviewNamesWhatIsMissingOrWrong) {
  const std::string defaults = std::string("QUALITOR_URL is not set: using the built-in default ") + defaultURL();
  const std::string noPass = "QUALITOR_PASS is not set: the login sends an empty password";
  const std::string range = ": expected a whole number of seconds from 1 to 2147483";
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<SettingNote> want;
  };
  auto warn = [](std::string t) { return SettingNote{false, std::move(t)}; };
  auto err = [](std::string t) { return SettingNote{true, std::move(t)}; };
  const std::pair<const char*, const char*> url = {"QUALITOR_URL", "https://h.example/ws"};
  const std::pair<const char*, const char*> pass = {"QUALITOR_PASS", "x"};
  const Case cases[] = {
      {{url, pass}, {}},
      {{}, {warn(defaults), warn(noPass)}},
      {{url, {"QUALITOR_PASS", ""}}, {warn(noPass)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "1"}}, {}},
      {{url, pass, {"QUALITOR_TIMEOUT", "2147483"}}, {}},
      {{url, pass, {"QUALITOR_TIMEOUT", "007"}}, {}},
      {{url, pass, {"QUALITOR_TIMEOUT", ""}}, {}},
      {{url, pass, {"QUALITOR_TIMEOUT", "0"}}, {err("QUALITOR_TIMEOUT is \"0\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "2147484"}}, {err("QUALITOR_TIMEOUT is \"2147484\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "99999999999999999999"}},
       {err("QUALITOR_TIMEOUT is \"99999999999999999999\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "1.5"}}, {err("QUALITOR_TIMEOUT is \"1.5\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", " 5"}}, {err("QUALITOR_TIMEOUT is \" 5\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "-5"}}, {err("QUALITOR_TIMEOUT is \"-5\"" + range)}},
      {{url, pass, {"QUALITOR_TIMEOUT", "5s\n"}}, {err("QUALITOR_TIMEOUT is \"5s?\"" + range)}},
      {{url, pass, {"SSL_CERT_FILE", "/"}, {"SSL_CERT_DIR", "/"}}, {}},
      {{url, pass, {"SSL_CERT_FILE", "/nonexistent/ca.pem"}},
       {err("SSL_CERT_FILE names \"/nonexistent/ca.pem\", which does not exist")}},
      {{url, pass, {"SSL_CERT_DIR", "/nonexistent/cas"}},
       {err("SSL_CERT_DIR names \"/nonexistent/cas\", which does not exist")}},
      {{{"QUALITOR_TIMEOUT", "abc"}, {"SSL_CERT_DIR", "/nonexistent/cas"}},
       {warn(defaults), warn(noPass), err("QUALITOR_TIMEOUT is \"abc\"" + range),
        err("SSL_CERT_DIR names \"/nonexistent/cas\", which does not exist")}},
  };
  for (const Case& c : cases) {
    for (const char* k : kVars) unsetenv(k);
    std::string trace;
    for (const auto& [k, v] : c.env) {
      setenv(k, v, 1);
      trace += std::string(k) + "=" + v + " ";
    }
    SCOPED_TRACE(trace);
    const std::vector<SettingNote> got = reviewSettings();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].error, c.want[i].error) << got[i].text;
      EXPECT_EQ(got[i].text, c.want[i].text);
    }
  }
}

// The endpoint is judged as the call would judge it, with one line that
// names what cannot work and never the user-info.
TEST_F(SettingsTest, ReviewJudgesTheEndpoint) {
  const std::string port = "QUALITOR_URL has a port that cannot work: expected a port number from 1 to "
                           "65535, or none for the scheme's own";
  const std::string plain = ", which is not a loopback host: the password would cross the network "
                            "unencrypted; use https";
  struct Case {
    const char* url;
    std::string want;  // empty: no note
  } cases[] = {
      {"https://h.example/ws/services/General/WSGeneral.php", ""},
      {"HTTPS://H.example:8443/ws", ""},
      {"https://h.example:1/ws", ""},
      {"https://h.example:65535/ws", ""},
      {"http://127.0.0.1:8080/ws", ""},
      {"http://localhost/ws", ""},
      {"http://[::1]:8080/ws", ""},
      {"http://127.10.0.1/ws", ""},
      {"https://svc:s3cr3t-pw@h.example/ws", ""},
      {"http://h.example/ws", "QUALITOR_URL is plain http to h.example" + plain},
      {"http://svc:s3cr3t-pw@10.0.0.5:8080/ws", "QUALITOR_URL is plain http to 10.0.0.5" + plain},
      {"http://localhost.example.com/ws", "QUALITOR_URL is plain http to localhost.example.com" + plain},
      // An unencoded '/' ends the authority inside the password: what
      // libcurl reads as the host may be a secret's first part.
      {"http://s3cr3t/pw@10.0.0.5/ws", "QUALITOR_URL is plain http to a host" + plain},
      {"http://svc:s3cr3t/pw@10.0.0.5/ws", port},
      {"ftp://h.example/ws", "QUALITOR_URL uses the scheme \"ftp\": expected https, or plain http to a loopback host"},
      {"file:///etc/passwd", "QUALITOR_URL uses the scheme \"file\": expected https, or plain http to a loopback host"},
      {"https://h.example:99999/ws", port},
      {"https://h.example:-1/ws", port},
      {"https://h.example:8o8o/ws", port},
      {"https://svc:s3cr3t-pw@h.example:443x/ws", port},
      {"https://h.example:0/ws", port},
      {"https://h.example:000/ws", port},
      {"https://h.example:/ws", port},
      {"https://[::1]:/ws", port},
      {"https://svc:s3cr3t-pw@h.example:/ws", port},
      {"h.example/ws", "QUALITOR_URL cannot be read as a URL (Bad scheme): expected https://HOST[:PORT]/PATH"},
      {"https://", "QUALITOR_URL cannot be read as a URL (No host part in the URL): expected https://HOST[:PORT]/PATH"},
      {"https://h example/ws", "QUALITOR_URL cannot be read as a URL (Bad hostname): expected https://HOST[:PORT]/PATH"},
  };
  setenv("QUALITOR_PASS", "x", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    setenv("QUALITOR_URL", c.url, 1);
    const std::vector<SettingNote> got = reviewSettings();
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << got.front().text;
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].error);
    EXPECT_EQ(got[0].text, c.want);
    EXPECT_EQ(got[0].text.find("s3cr3t"), std::string::npos);
  }
  // The built-in default is reviewed too (and, as shipped, passes).
  unsetenv("QUALITOR_URL");
  const std::vector<SettingNote> defaults = reviewSettings();
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_FALSE(defaults[0].error) << defaults[0].text;
}

}  // namespace
}  // namespace deskrelay::helpdesk
