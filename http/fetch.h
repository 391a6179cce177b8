// A bounded GET of a small document from outside (an authorization
// server's metadata, its keys) through the libcurl the help desk client
// loads, with the help desk's CA settings. https, or plain http to a
// loopback host; no redirects, no credentials in the URL; only a 200 answer
// counts; the body is cut off past `maxBytes` and the whole exchange past
// `timeoutSeconds`.
#ifndef DESKRELAY_HTTP_FETCH_H_
#define DESKRELAY_HTTP_FETCH_H_

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "helpdesk/settings.h"

namespace deskrelay::http {

struct FetchLimits {
  size_t maxBytes = 1024 * 1024;
  long timeoutSeconds = 10;
};

// The body at `url`, or why there is none (one line, without the URL's
// user-info: such a URL is refused before anything is sent).
using Fetcher = std::function<std::expected<std::string, std::string>(const std::string& url)>;

// Safe to call from several threads: each call has its own handle.
Fetcher makeCurlFetcher(const helpdesk::Settings& tls, FetchLimits limits = {});

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_FETCH_H_
