/*
 * Turns the argument list into an Options value or an error text, and prints nothing itself.
 * parseOptions makes one pass from left to right; a flag that needs a value also consumes the next
 * argument, and numbers are range-checked before they are stored. The first mistake ends the pass,
 * and a flag given twice keeps its last value. The TLS pair is checked after the pass, because
 * that rule depends on two flags.
 */
#include "sim/options.h"

#include <charconv>
#include <limits>

namespace deskrelay::sim {
namespace {

std::expected<int64_t, std::string> integer(const std::string& flag, const std::string& v, int64_t lo, int64_t hi) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars takes no leading space or plus sign and stops at the first non-digit, so p must
  // reach the end: "12x" parses as 12 but is refused. Empty text and numbers beyond int64_t set
  // ec.
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi)
    return std::unexpected(flag + ": expected a whole number from " + std::to_string(lo) + " to " +
                           std::to_string(hi) + ", got \"" + v + "\"");
  return n;
}

}  // namespace

// The defaults quoted here are plain text, so changing one in Options or its members means
// changing it here as well.
std::string usageText() {
  return R"(usage: helpdesk-sim [options]
A simulated Qualitor help desk: the SOAP web service over an SQLite database.
Prints its endpoint URL as the first line on standard output, then serves.

  --port N               port on 127.0.0.1 (0, the default, picks a free one)
  --until-stdin-closes   stop when standard input closes
  --user NAME            login accepted (default demo)
  --password TEXT        password accepted (default demo)
  --db FILE              keep the database in FILE: an existing database is
                         used as it is, otherwise one is generated into FILE
  --seed S               generator seed (default 1)
  --tickets N            generated tickets besides the well-known ones (default 400)
  --days D               tickets opened within the last D days (default 60)
  --report-rows N        exactly N activities (rows of vw_ORVK_HorasPorChamado)
  --now "YYYY-MM-DD HH:MM:SS"  a fixed clock for GETDATE() and the generator
  --hang                 read requests, never answer
  --delay-ms N           wait N milliseconds before answering
  --status N             answer with HTTP status N (body unchanged)
  --truncate             announce the whole body, send half of it, close
  --no-length            send the body without Content-Length, end it by closing
  --fault-on all|login|query   which requests the fault modes hit (default all)
  --tls-cert FILE --tls-key FILE   serve HTTPS
  --verbose              timings and one line per request on standard error,
                         and one as a fault mode starts to hold a request
  --help                 this text
)";
}

std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    // Stays bound to the flag while value() moves i on, so error texts name the flag and not its
    // value.
    const std::string& a = args[i];
    // Advances the loop's own i, so the next round starts after the value. The value is taken as
    // it is, even with leading dashes: --user --port sets the user to "--port".
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(a + ": missing value");
      return args[++i];
    };
    auto num = [&](int64_t lo, int64_t hi) -> std::expected<int64_t, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      return integer(a, *v, lo, hi);
    };
// A macro because the return has to leave parseOptions, which a lambda cannot do.
#define DR_TRY(var, expr)                                  \
  auto var = (expr);                                       \
  if (!var) return std::unexpected(var.error());
    constexpr int64_t kBig = std::numeric_limits<int32_t>::max();
    // Parsing goes on after --help, so a later mistake still gives an error in place of the help
    // text.
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--port") {
      DR_TRY(v, num(0, 65535));
      o.port = static_cast<int>(*v);
    } else if (a == "--until-stdin-closes") {
      o.untilStdinCloses = true;
    } else if (a == "--user") {
      DR_TRY(v, value());
      o.service.user = *v;
    } else if (a == "--password") {
      DR_TRY(v, value());
      o.service.password = *v;
    } else if (a == "--db") {
      DR_TRY(v, value());
      // An empty dbPath stands for an in-memory database, so an empty name accepted here would
      // keep nothing on disk.
      if (v->empty()) return std::unexpected("--db: missing file name");
      o.dbPath = *v;
    } else if (a == "--seed") {
      DR_TRY(v, num(0, std::numeric_limits<int64_t>::max()));
      o.gen.seed = static_cast<uint64_t>(*v);
    } else if (a == "--tickets") {
      DR_TRY(v, num(0, 10'000'000));
      o.gen.tickets = *v;
    } else if (a == "--days") {
      DR_TRY(v, num(1, 36'500));
      o.gen.days = *v;
    } else if (a == "--report-rows") {
      DR_TRY(v, num(kKnownTicketActivities, 100'000'000));
      o.gen.reportRows = *v;
    } else if (a == "--now") {
      DR_TRY(v, value());
      auto d = parseDateTime(*v);
      // The empty text is refused on its own, whatever parseDateTime returns for it.
      if (!d || v->empty()) return std::unexpected("--now: expected \"YYYY-MM-DD HH:MM:SS\", got \"" + *v + "\"");
      o.now = *d;
    } else if (a == "--hang") {
      o.service.hang = true;
    } else if (a == "--delay-ms") {
      DR_TRY(v, num(0, kBig));
      o.service.delayMs = *v;
    } else if (a == "--status") {
      // Zero is outside the range because the server reads status 0 as no override.
      DR_TRY(v, num(100, 599));
      o.service.status = static_cast<int>(*v);
    } else if (a == "--truncate") {
      o.service.truncate = true;
    } else if (a == "--no-length") {
      o.service.noLength = true;
    } else if (a == "--fault-on") {
      DR_TRY(v, value());
      if (*v == "all") {
        o.service.faultOn = FaultScope::All;
      } else if (*v == "login") {
        o.service.faultOn = FaultScope::Login;
      } else if (*v == "query") {
        o.service.faultOn = FaultScope::Query;
      } else {
        return std::unexpected("--fault-on: expected all, login or query, got \"" + *v + "\"");
      }
    } else if (a == "--tls-cert") {
      DR_TRY(v, value());
      o.tlsCert = *v;
    } else if (a == "--tls-key") {
      DR_TRY(v, value());
      o.tlsKey = *v;
    } else if (a == "--verbose") {
      o.service.verbose = true;
    } else {
      return std::unexpected("unknown option: " + a);
    }
#undef DR_TRY
  }
  // True when exactly one of the two is empty. Without this check HttpServer would serve plain
  // HTTP, since it turns TLS on only when both paths are given.
  if (o.tlsCert.empty() != o.tlsKey.empty()) return std::unexpected("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace deskrelay::sim
