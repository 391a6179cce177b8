/*
 * Reads the server's command line into an Options value, or stops at the first problem with a
 * message that is shown to the user. parseOptions() walks the arguments once, splits
 * "--flag=value" and lets each branch fetch its value in the same way, whether inline or from the
 * next argument. OAuth flags are handed to the helpers from http/oauth.h. Rules that involve
 * several flags wait until the loop has ended, so flags may come in any order. The thread counts
 * stay as requested, and the effective...() functions later turn a 0 into a number that suits the
 * machine.
 */
#include "http/options.h"

#include <charconv>
#include <optional>
#include <thread>

namespace deskrelay::http {

namespace {

std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "8080x" stops at the x and gives nothing, as do an empty
  // string and a number too large for long. A minus sign is accepted, so callers must check the
  // lower bound as well.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "[::1]:8080", "127.0.0.1:8080", "host:8080", "8080".
std::expected<void, std::string> parseListen(std::string_view v, Options& o) {
  // With no colon at all, the whole text is the port and `host` stays empty.
  std::string_view host, port = v;
  if (v.starts_with('[')) {
    const size_t close = v.find(']');
    // The length is tested before v[close + 1] is read, so "[::1]" without a port is refused and
    // not read past its end.
    if (close == std::string_view::npos || close + 1 >= v.size() || v[close + 1] != ':') {
      return std::unexpected("--http: expected [HOST:]PORT, got \"" + std::string(v) + "\"");
    }
    // In "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6.
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else if (const size_t colon = v.rfind(':'); colon != std::string_view::npos) {
    // Splits at the last colon. "::1:8080" gives host "::1", which still holds a colon, so the
    // error can suggest "[::1]:8080".
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return std::unexpected("--http: an IPv6 address goes in brackets: [" + std::string(host) +
                             "]:" + std::string(port));
    }
  }
  const auto p = number(port);
  // An empty host is fine for a bare "8080" but not once a colon was written, so ":8080" and
  // "[]:8080" are refused.
  if (!p || *p < 1 || *p > 65535 || (v.find(':') != std::string_view::npos && host.empty())) {
    return std::unexpected("--http: expected [HOST:]PORT with a port from 1 to 65535, got \"" +
                           std::string(v) + "\"");
  }
  // A bare port leaves the default host of Options in place.
  if (!host.empty()) o.host = std::string(host);
  o.port = static_cast<int>(*p);
  return {};
}

}  // namespace

std::expected<Options, std::string> parseOptions(const std::vector<std::string_view>& args) {
  Options o;
  bool sawHttp = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::string_view flag = a;
    std::optional<std::string_view> inlineValue;
    // Splits at the first '=', so the value may contain more of them. An empty inline value, as in
    // "--queue=", still counts as given and does not make value() take the next argument.
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      flag = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    // Advances the loop's own `i` when it takes the next argument, so a branch must call it at
    // most once per flag.
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return std::unexpected(std::string(flag) + ": missing value");
      return args[++i];
    };
    auto noValue = [&]() -> std::expected<void, std::string> {
      if (inlineValue) return std::unexpected(std::string(flag) + " takes no value");
      return {};
    };
    if (flag == "--http") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (auto r = parseListen(*v, o); !r) return std::unexpected(r.error());
      sawHttp = true;
    } else if (flag == "--allow-origin") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected("--allow-origin: missing value");
      // Adds to a list, so the flag may be repeated; for flags with a single value the last one
      // wins.
      o.allowOrigins.emplace_back(*v);
    } else if (flag == "--tls-cert" || flag == "--tls-key") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected(std::string(flag) + ": missing file name");
      (flag == "--tls-cert" ? o.tlsCert : o.tlsKey) = std::string(*v);
    } else if (flag == "--allow-plain-http") {
      if (auto r = noValue(); !r) return std::unexpected(r.error());
      o.allowPlainHttp = true;
    } else if (flag == "--allow-host") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected("--allow-host: missing value");
      // Catches a URL, a path or a user@host given where a plain host name belongs.
      if (v->find_first_of(" \t/@") != std::string_view::npos) {
        return std::unexpected("--allow-host: expected a host name, got \"" + std::string(*v) + "\"");
      }
      o.allowHosts.emplace_back(*v);
    } else if (flag == "--metrics") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto at = parseListenAddress(*v);
      if (!at) return std::unexpected("--metrics: " + at.error());
      o.metrics = std::move(*at);
    } else if (flag == "--log-format") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto f = parseLogFormat(*v);
      if (!f) return std::unexpected(f.error());
      o.logFormat = *f;
    } else if (flag == "--workers" || flag == "--io-threads" || flag == "--queue" ||
               flag == "--max-connections") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // A queue of 0 is allowed, whereas the other three counts need at least 1.
      const size_t low = flag == "--queue" ? 0 : 1;
      const size_t high = flag == "--workers"      ? kMaxWorkers
                          : flag == "--io-threads" ? kMaxIoThreads
                          : flag == "--queue"      ? kMaxQueue
                                                   : kMaxMaxConnections;
      const auto n = number(*v);
      // The lower bound is compared as a signed long first. For "-1" this fails before the cast to
      // size_t, which would turn it into a huge number.
      if (!n || *n < static_cast<long>(low) || static_cast<size_t>(*n) > high) {
        return std::unexpected(std::string(flag) + ": expected a number from " + std::to_string(low) +
                               " to " + std::to_string(high) + ", got \"" + std::string(*v) + "\"");
      }
      const size_t count = static_cast<size_t>(*n);
      if (flag == "--workers") o.workers = count;
      else if (flag == "--io-threads") o.ioThreads = count;
      else if (flag == "--queue") o.queue = count;
      else o.maxConnections = count;
    } else if (const OAuthFlag k = oauthFlag(flag); k != OAuthFlag::None) {
      // Stays empty for a flag without a value, which is what setOAuthFlag() expects for
      // --allow-basic.
      std::string_view v;
      if (k == OAuthFlag::WithValue) {
        auto r = value();
        if (!r) return std::unexpected(r.error());
        v = *r;
      } else if (auto r = noValue(); !r) {
        return std::unexpected(r.error());
      }
      if (auto r = setOAuthFlag(o.oauth, flag, v); !r) return std::unexpected(r.error());
    } else {
      // Shows the argument as typed, including any "=value" part.
      return std::unexpected("unknown option \"" + std::string(a) + "\"");
    }
  }
  if (!sawHttp) return std::unexpected("--http: missing [HOST:]PORT");
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    return std::unexpected("--tls-cert and --tls-key go together");
  }
  // Runs even when no OAuth flag was given, and then passes because the defaults are valid.
  if (auto r = checkOAuthOptions(o.oauth); !r) return std::unexpected(r.error());
  return o;
}

size_t effectiveWorkers(size_t requested) {
  // 0 means "choose for me". The choice is the number of cores, capped at kMaxDefaultWorkers; an
  // explicit request is not capped here, since parseOptions() has already bounded it.
  if (requested > 0) return requested;
  const size_t cores = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown, and a pool of 0 workers could
  // run nothing.
  if (cores == 0) return 1;
  return cores < kMaxDefaultWorkers ? cores : kMaxDefaultWorkers;
}

size_t effectiveIoThreads(size_t requested) {
  // Follows the same rule as effectiveWorkers(), but with its own cap for the I/O threads.
  if (requested > 0) return requested;
  const size_t cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return cores < kMaxDefaultIoThreads ? cores : kMaxDefaultIoThreads;
}

std::string usageText() {
  // The OAuth lines bring their own indentation and final newline, so they must follow a line that
  // is already complete.
  return "usage: deskrelay --http [HOST:]PORT [--tls-cert FILE --tls-key FILE]\n"
         "                 [--allow-plain-http] [--allow-origin ORIGIN]... [--allow-host NAME]...\n"
         "                 [--workers N] [--queue N] [--io-threads N] [--max-connections N]\n"
         "                 [--metrics [HOST:]PORT] [--log-format text|json]\n" +
         std::string(oauthUsage());
}

}  // namespace deskrelay::http
