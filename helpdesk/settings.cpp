// The connection settings read from the environment, with the packager's
// defaults (contract in settings.h).
#include "helpdesk/settings.h"

#include <cstdlib>

#ifndef DESKRELAY_DEFAULT_URL
#define DESKRELAY_DEFAULT_URL "https://helpdesk.invalid/ws/services/General/WSGeneral.php"
#endif
#ifndef DESKRELAY_DEFAULT_USER
#define DESKRELAY_DEFAULT_USER "deskrelay"
#endif

namespace deskrelay::helpdesk {
namespace {

constexpr long kDefaultTimeout = 60;
// CURLOPT_TIMEOUT_MS holds milliseconds in a long; keep seconds well inside.
constexpr long kMaxTimeout = 2147483;

// A positive integer written in decimal digits only, else the default.
long parseTimeout(const std::string& s) {
  if (s.empty()) return kDefaultTimeout;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultTimeout;
    if (v < kMaxTimeout) v = v * 10 + (c - '0');
  }
  if (v <= 0) return kDefaultTimeout;
  return v > kMaxTimeout ? kMaxTimeout : v;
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

}  // namespace deskrelay::helpdesk
