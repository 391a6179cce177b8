// helpdesk-sim: a simulated Qualitor help desk for the demo and the tests.
// Standard output carries one line, the endpoint URL; errors go to stderr.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "sim/database.h"
#include "sim/generator.h"
#include "sim/options.h"
#include "sim/server.h"

namespace sim = deskrelay::sim;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = sim::parseOptions(args);
  if (!opts) {
    std::fprintf(stderr, "helpdesk-sim: %s\n%s", opts.error().c_str(), sim::usageText().c_str());
    // A command-line mistake exits with 2; whatever fails after parsing exits with 1.
    return 2;
  }
  if (opts->help) {
    std::fputs(sim::usageText().c_str(), stderr);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);

  sim::SimClock clock(opts->now);
  std::error_code ec;
  // Must be settled before open(), since SQLite may create the file, which would then look like
  // one to reuse. An empty path means memory and a zero-length file counts as new, so both get a
  // schema and data.
  bool reuse = !opts->dbPath.empty() && std::filesystem::exists(opts->dbPath, ec) &&
               std::filesystem::file_size(opts->dbPath, ec) > 0;
  auto db = sim::Database::open(opts->dbPath, &clock);
  if (!db) {
    std::fprintf(stderr, "helpdesk-sim: %s\n", db.error().c_str());
    return 1;
  }
  // A non-empty file without the schema is refused, not generated into, so a mistyped --db does
  // not add help desk tables to another database.
  if (reuse && !(*db)->hasSchema()) {
    std::fprintf(stderr, "helpdesk-sim: %s holds no help desk database (no orvk_chamados)\n",
                 opts->dbPath.c_str());
    return 1;
  }
  // For a reused database the settings in opts->gen, such as --seed and --tickets, have no effect.
  if (!reuse) {
    auto started = std::chrono::steady_clock::now();
    if (auto r = (*db)->createSchema(); !r) {
      std::fprintf(stderr, "helpdesk-sim: schema: %s\n", r.error().c_str());
      return 1;
    }
    auto stats = sim::generateData(**db, opts->gen);
    if (!stats) {
      std::fprintf(stderr, "helpdesk-sim: %s\n", stats.error().c_str());
      return 1;
    }
    if (opts->service.verbose) {
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "helpdesk-sim: generated %lld tickets, %lld activities, %lld users in %.2f s\n",
                   static_cast<long long>(stats->tickets), static_cast<long long>(stats->activities),
                   static_cast<long long>(stats->users), secs);
    }
  }

  sim::Service service(**db, opts->service);
  sim::HttpServer server(service, opts->tlsCert, opts->tlsKey);
  auto port = server.bind(opts->port);
  if (!port) {
    std::fprintf(stderr, "helpdesk-sim: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("%s\n", server.url().c_str());
  // A piped stdout is fully buffered, so without the flush a parent process waiting for the URL
  // would get nothing while serve() blocks.
  std::fflush(stdout);

  if (opts->untilStdinCloses) {
    std::thread([&server] {
      char buf[4096];
      while (true) {
        // The input itself is discarded; its end is what matters. A zero result, or an error other
        // than EINTR, leaves the loop and stops the server, which lets serve() return in main.
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      server.stop();
    }).detach();
  }
  server.serve();
  return 0;
}
