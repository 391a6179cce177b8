// The metrics listener: a separate, minimal HTTP server on its own address
// (loopback unless told otherwise, so the numbers are not public) that
// answers GET (and HEAD) /metrics with Metrics::render(), 404 for any other
// path and 405 for any other method. One thread; each request's head is
// bounded in size and must be whole within the time limit; a client that
// breaks the framing gets 400 and the connection closes. Every request that
// fails is told to `say` and counted.
#ifndef DESKRELAY_HTTP_METRICS_LISTENER_H_
#define DESKRELAY_HTTP_METRICS_LISTENER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/metrics.h"

namespace deskrelay::http {

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IP address
  uint16_t port = 0;               // 0: one the system picks
};

// "[HOST:]PORT": PORT 1..65535; HOST an IPv4 address, an IPv6 address in
// brackets ("[::1]:9464") or "localhost" (127.0.0.1); without HOST,
// 127.0.0.1. Errors name what is wrong, e.g. "metrics address
// \"x:70000\": port must be 1 to 65535".
std::expected<ListenAddress, std::string> parseListenAddress(std::string_view text);

struct ListenerLimits {
  size_t headBytes = 8192;
  std::chrono::milliseconds timeout{10'000};  // for a request's head, and for its answer
  size_t connections = 16;                    // more at once are closed at once
};

class MetricsListener {
 public:
  using Say = std::function<void(std::string_view line)>;

  // Binds and listens (no SO_REUSEPORT: a port in use is an error, e.g.
  // "metrics listener on 127.0.0.1:9464: Address already in use"), then
  // serves on its own thread until stop(). `metrics` must outlive the
  // listener; `say` gets one line per failure and may be called on the
  // listener's thread.
  static std::expected<std::unique_ptr<MetricsListener>, std::string> start(const ListenAddress& at,
                                                                            const Metrics& metrics,
                                                                            Say say = {},
                                                                            ListenerLimits limits = {});
  ~MetricsListener();  // stops
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  uint16_t port() const;
  // Closes the port and every connection, and waits for the thread (so
  // never from `say`).
  void stop();
  // Requests dropped or refused so far (timeouts, bad framing, too many
  // connections): what `say` was told of.
  size_t failures() const;

  struct Impl;

 private:
  explicit MetricsListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_METRICS_LISTENER_H_
