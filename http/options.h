// The command line of the HTTP mode: `deskrelay --http [HOST:]PORT` and the
// flags that only mean something with it. Parsing only; what the values
// allow (a plain listener off loopback, unreadable files) is judged at start.
#ifndef DESKRELAY_HTTP_OPTIONS_H_
#define DESKRELAY_HTTP_OPTIONS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/oauth.h"
#include "http/log.h"
#include "http/metrics_listener.h"

namespace deskrelay::http {

inline constexpr size_t kMaxWorkers = 256;
inline constexpr size_t kMaxDefaultWorkers = 64;
inline constexpr size_t kMaxIoThreads = 64;
inline constexpr size_t kMaxDefaultIoThreads = 4;
inline constexpr size_t kMaxQueue = 1 << 20;
inline constexpr size_t kMaxMaxConnections = 1 << 20;

struct Options {
  std::string host = "127.0.0.1";  // without brackets: "::1", not "[::1]"
  int port = 0;
  std::vector<std::string> allowOrigins;  // as given, compared without case
  std::string tlsCert, tlsKey;
  bool allowPlainHttp = false;
  size_t workers = 0;  // 0: the default (the number of cores, at most 64)
  size_t ioThreads = 0;  // 0: the default (the number of cores, at most 4)
  std::optional<size_t> queue;  // calls waiting beyond the workers; none: 16 per worker
  size_t maxConnections = 1024;
  std::vector<std::string> allowHosts;  // public host names a same-host proxy passes
  OAuthOptions oauth;  // sign-in through an identity provider; off unless --oauth-issuer
  std::optional<ListenAddress> metrics;  // --metrics: where GET /metrics answers; none: off
  LogFormat logFormat = LogFormat::Text;
};

// The options, or the reason they are unusable ("--workers: expected ...").
// Every flag takes "--flag VALUE" or "--flag=VALUE".
std::expected<Options, std::string> parseOptions(const std::vector<std::string_view>& args);

// The worker count to use: `requested`, or the cores (1..64) when 0.
size_t effectiveWorkers(size_t requested);
// The I/O thread count to use: `requested`, or the cores (1..4) when 0.
size_t effectiveIoThreads(size_t requested);

std::string usageText();

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_OPTIONS_H_
