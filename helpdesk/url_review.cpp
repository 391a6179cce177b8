// The endpoint's review (contract in url_review.h). The parsing is libcurl's,
// with the transport's flags, so that the review and the call agree.
#include "helpdesk/url_review.h"

#include <strings.h>

#include <utility>

#include "helpdesk/curl_api.h"
#include "helpdesk/loopback.h"

namespace deskrelay::helpdesk {
namespace {

constexpr std::string_view kPortRange = "a port number from 1 to 65535, or none for the scheme's own";

// Where the authority of the URL as written ends (its start: after "://").
std::optional<std::pair<size_t, size_t>> authority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return std::pair{scheme + 3, end == std::string_view::npos ? url.size() : end};
}

// libcurl reads "host:" with nothing after the colon as the default port;
// written so, a number was most likely forgotten. Looked for in the text as
// given, after any user-info (whose colon is not the port's).
bool emptyPort(std::string_view url) {
  const auto a = authority(url);
  if (!a) return false;
  std::string_view text = url.substr(a->first, a->second - a->first);
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  return text.ends_with(':');
}

// A password holding an unencoded '/', '?' or '#' ends the authority early,
// and what libcurl then takes for the host may be part of the user-info: an
// '@' after the authority means the host is not named.
bool hostShowable(std::string_view url) {
  const auto a = authority(url);
  return a && url.find('@', a->second) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> urlProblem(std::string_view name, std::string_view url) {
  auto loaded = curlApi();
  if (!loaded) return std::nullopt;
  const CurlApi& api = **loaded;
  CURLU* u = api.url();
  if (u == nullptr) return std::nullopt;
  auto part = [&](CURLUPart what) {
    char* p = nullptr;
    std::string s;
    if (api.url_get(u, what, &p, 0) == CURLUE_OK && p != nullptr) s = p;
    api.free(p);
    return s;
  };
  const std::string n(name);
  std::optional<std::string> problem;
  const std::string text(url);
  if (const CURLUcode uc = api.url_set(u, CURLUPART_URL, text.c_str(), 0); uc == CURLUE_BAD_PORT_NUMBER) {
    problem = n + " has a port that cannot work: expected " + std::string(kPortRange);
  } else if (uc != CURLUE_OK) {
    problem = n + " cannot be read as a URL (" + api.url_strerror(uc) +
              "): expected https://HOST[:PORT]/PATH";
  } else if (const std::string scheme = part(CURLUPART_SCHEME);
             strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) {
    problem = n + " uses the scheme \"" + scheme + "\": expected https, or plain http to a loopback host";
  } else if (const std::string host = part(CURLUPART_HOST);
             strcasecmp(scheme.c_str(), "http") == 0 && !isLoopbackHost(host)) {
    // The password would cross the network in the clear; the call refuses
    // it too, so the service could never answer.
    problem = n + " is plain http to " + (hostShowable(text) ? host : std::string("a host")) +
              ", which is not a loopback host: the password would cross the network unencrypted; use https";
  } else if (part(CURLUPART_PORT) == "0" || emptyPort(text)) {
    problem = n + " has a port that cannot work: expected " + std::string(kPortRange);
  }
  api.url_cleanup(u);
  return problem;
}

}  // namespace deskrelay::helpdesk
