// Settings read from the environment: set values and the defaults.
#include "helpdesk/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace deskrelay::helpdesk
