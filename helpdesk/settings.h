// Connection settings, read once from the environment before the message
// loop starts and only read afterwards. Never log `pass`.
#ifndef DESKRELAY_HELPDESK_SETTINGS_H_
#define DESKRELAY_HELPDESK_SETTINGS_H_

#include <string>
#include <vector>

namespace deskrelay::helpdesk {

struct Settings {
  std::string url;          // QUALITOR_URL, else the deployment's endpoint
  std::string user;         // QUALITOR_USER, else the deployment's account
  std::string pass;         // QUALITOR_PASS, else empty: nothing is built in
  std::string company;      // QUALITOR_COMPANY, else "1"
  long timeoutSeconds = 60; // QUALITOR_TIMEOUT: whole-request limit
  std::string caFile;       // SSL_CERT_FILE: trust this bundle instead
  std::string caDir;        // SSL_CERT_DIR: trust this directory instead
};

// The value of the variable `key`, or `def` when it is unset or empty.
std::string envOrDefault(const char* key, const std::string& def);

// All settings from the environment, with the built-in defaults.
Settings readSettings();

// What a person checking the environment should hear before the first
// request: a setting left to its default that may not be meant, or one that
// cannot work (among them an endpoint that the call would refuse: see
// url_review.h). The stdio server never says any of this: it uses the default
// time limit for one that is no number, and the top of the range for one
// above it.
struct SettingNote {
  bool error;        // the setting cannot work as given
  std::string text;  // one line, without a prefix; never a password
};
std::vector<SettingNote> reviewSettings();

// The range QUALITOR_TIMEOUT accepts, in seconds.
inline constexpr long kMinTimeoutSeconds = 1;
inline constexpr long kMaxTimeoutSeconds = 2147483;  // milliseconds must fit a 32-bit long

// The deployment defaults compiled in (CMake cache options).
const char* defaultURL();
const char* defaultUser();

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_SETTINGS_H_
