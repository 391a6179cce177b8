// The connection settings read from the environment, with the packager's
// defaults (contract in settings.h).
#include "helpdesk/settings.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "helpdesk/url_review.h"

#ifndef DESKRELAY_DEFAULT_URL
#define DESKRELAY_DEFAULT_URL "https://helpdesk.invalid/ws/services/General/WSGeneral.php"
#endif
#ifndef DESKRELAY_DEFAULT_USER
#define DESKRELAY_DEFAULT_USER "deskrelay"
#endif

namespace deskrelay::helpdesk {
namespace {

constexpr long kDefaultTimeout = 60;
// A text of decimal digits only, as a number held just past the range once
// it grows beyond it; nothing for anything else.
std::optional<long> timeoutValue(const std::string& s) {
  if (s.empty()) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min(v * 10 + (c - '0'), kMaxTimeoutSeconds + 1);
  }
  return v;
}

// The server's reading: zero or no number gives the default, and a value
// past the range is held at its top.
long parseTimeout(const std::string& s) {
  const std::optional<long> v = timeoutValue(s);
  if (!v || *v <= 0) return kDefaultTimeout;
  return std::min(*v, kMaxTimeoutSeconds);
}

bool timeoutInRange(const std::string& s) {
  const std::optional<long> v = timeoutValue(s);
  return v && *v >= kMinTimeoutSeconds && *v <= kMaxTimeoutSeconds;
}

// A value shown back to the person who set it, on one line.
std::string shown(const std::string& v) {
  std::string out = "\"";
  for (char c : v) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out + "\"";
}

std::optional<SettingNote> missingPath(const char* key, const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return std::nullopt;
  return SettingNote{true, std::string(key) + " names " + shown(path) + ", which does not exist"};
}

}  // namespace

const char* defaultURL() { return DESKRELAY_DEFAULT_URL; }
const char* defaultUser() { return DESKRELAY_DEFAULT_USER; }

std::string envOrDefault(const char* key, const std::string& def) {
  const char* v = std::getenv(key);
  if (v == nullptr || *v == '\0') return def;
  return v;
}

Settings readSettings() {
  Settings s;
  s.url = envOrDefault("QUALITOR_URL", defaultURL());
  s.user = envOrDefault("QUALITOR_USER", defaultUser());
  s.pass = envOrDefault("QUALITOR_PASS", "");
  s.company = envOrDefault("QUALITOR_COMPANY", "1");
  s.timeoutSeconds = parseTimeout(envOrDefault("QUALITOR_TIMEOUT", ""));
  s.caFile = envOrDefault("SSL_CERT_FILE", "");
  s.caDir = envOrDefault("SSL_CERT_DIR", "");
  return s;
}

std::vector<SettingNote> reviewSettings() {
  std::vector<SettingNote> notes;
  if (envOrDefault("QUALITOR_URL", "").empty()) {
    notes.push_back({false, std::string("QUALITOR_URL is not set: using the built-in default ") +
                                defaultURL()});
  }
  if (auto problem = urlProblem("QUALITOR_URL", envOrDefault("QUALITOR_URL", defaultURL()))) {
    notes.push_back({true, std::move(*problem)});
  }
  if (envOrDefault("QUALITOR_PASS", "").empty()) {
    notes.push_back({false, "QUALITOR_PASS is not set: the login sends an empty password"});
  }
  if (const std::string t = envOrDefault("QUALITOR_TIMEOUT", ""); !t.empty() && !timeoutInRange(t)) {
    notes.push_back({true, "QUALITOR_TIMEOUT is " + shown(t) + ": expected a whole number of seconds from " +
                               std::to_string(kMinTimeoutSeconds) + " to " +
                               std::to_string(kMaxTimeoutSeconds)});
  }
  for (const char* key : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (auto note = missingPath(key, envOrDefault(key, ""))) notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace deskrelay::helpdesk
