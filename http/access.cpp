/*
 * Decides from the text of the Origin and Host headers whether a request may proceed. The
 * constructor brings the configured lists to the form used for comparison; the checks normalise
 * their input the same way and then look for an exact match. With loopback_ set the two checks
 * move in opposite directions: originAllowed also takes local http pages, while hostAllowed starts
 * refusing names that are neither loopback nor configured.
 */
#include "http/access.h"

#include <algorithm>
#include <cctype>

namespace deskrelay::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast comes first because std::tolower is undefined for negative char values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An origin compared as text: lower case, no trailing slash.
std::string normalOrigin(std::string_view o) {
  while (o.ends_with('/')) o.remove_suffix(1);
  return lower(o);
}

bool validPort(std::string_view p) {
  // An empty port is no port, so "localhost:" fails in both callers.
  if (p.empty() || p.size() > 5) return false;
  return std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view hostWithoutPort(std::string_view hp) {
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos) return hp;
    return hp.substr(1, close - 1);
  }
  const size_t colon = hp.find(':');
  // Exactly one colon separates a port: "localhost:8080" gives "localhost". With two or more, as
  // in "::1", the text is a bare IPv6 address and is returned whole.
  if (colon != std::string_view::npos && hp.find(':', colon + 1) == std::string_view::npos) {
    return hp.substr(0, colon);
  }
  return hp;
}

AccessPolicy::AccessPolicy(std::vector<std::string> allowedOrigins, bool loopbackListener,
                           std::vector<std::string> allowedHosts)
    : loopback_(loopbackListener) {
  for (const auto& o : allowedOrigins) allowed_.push_back(normalOrigin(o));
  for (const auto& h : allowedHosts) hosts_.push_back(lower(hostWithoutPort(h)));
}

bool AccessPolicy::originAllowed(std::string_view origin) const {
  const std::string o = normalOrigin(origin);
  if (std::find(allowed_.begin(), allowed_.end(), o) != allowed_.end()) return true;
  if (!loopback_) return false;
  // A local page (any port) may reach a server that only local programs can.
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(o).starts_with(kScheme)) return false;
  std::string_view hp = std::string_view(o).substr(kScheme.size());
  for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!hp.starts_with(name)) continue;
    const std::string_view rest = hp.substr(name.size());
    // After the name may come nothing or a port; "localhost.evil.example" leaves ".evil.example"
    // here and is not accepted.
    if (rest.empty() || (rest.front() == ':' && validPort(rest.substr(1)))) return true;
  }
  return false;
}

bool AccessPolicy::hostAllowed(std::string_view host) const {
  if (!loopback_ || host.empty()) return true;
  std::string_view name = hostWithoutPort(host);
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    // An unclosed bracket yields "x", which is neither empty nor a port, so the next line refuses
    // it.
    const std::string_view rest = close == std::string_view::npos ? "x" : host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && validPort(rest.substr(1)))) return false;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // This cuts at the first colon, so an unbracketed "::1" leaves ":1", which is not all digits,
    // and is refused before the name is looked at.
    if (!validPort(host.substr(colon + 1))) return false;
  }
  if (isLoopbackHost(name)) return true;
  const std::string n = lower(name);
  return std::find(hosts_.begin(), hosts_.end(), n) != hosts_.end();
}

}  // namespace deskrelay::http
