#include "http/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "http/fetch.h"
#include "http/key_store.h"
#include "http/limits.h"
#include "http/log.h"
#include "http/options.h"
#include "http/server.h"

namespace {

using namespace deskrelay;

void say(const std::string& line) { http::writeLogLine(line); }

int serve(const http::Launch& launch) {
  auto options = http::parseOptions(launch.args);
  if (!options) {
    say("error: " + options.error() + "\n" + http::usageText());
    return 2;
  }
  http::ServerConfig config;
  config.settings = launch.settings;
  if (const char* env = std::getenv("DESKRELAY_HTTP_TOKENS_FILE"); env != nullptr && *env != '\0') {
    const std::string path = env;
    auto tokens = http::TokenStore::load(path);
    if (!tokens) {
      say("error: " + tokens.error() + "\n");
      return 1;
    }
    config.tokens = std::move(*tokens);
  }
  config.workers = http::effectiveWorkers(options->workers);
  config.queue = options->queue ? *options->queue : http::kQueuePerWorker * config.workers;
  config.options = std::move(*options);

  // SIGTERM and SIGINT are taken by one thread, so every other thread
  // (the I/O threads, the workers) starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Sign-in: the issuer's keys come through discovery, with the help desk's
  // CA settings; a start that cannot reach the issuer goes on and says so,
  // and the refresher keeps asking.
  // Started after the mask, so its thread never takes a stop signal; the
  // store is held here too, so it outlives the refresher that fills it.
  std::shared_ptr<http::KeyStore> keys;
  std::optional<http::KeyRefresher> refresher;
  if (config.options.oauth.enabled()) {
    keys = std::make_shared<http::KeyStore>(config.options.oauth.issuer, http::makeCurlFetcher(launch.settings));
    config.keys = keys;
    refresher.emplace(*keys);
    if (!refresher->waitFirstAttempt(std::chrono::seconds(30))) {
      say("deskrelay: " + config.keys->status().detail + "; tool calls with access tokens are answered 503 until "
          "the keys arrive\n");
    } else {
      say("deskrelay: sign-in: " + config.keys->status().detail + "\n");
    }
  }

  // The drain's backstop: every queued call waits its turn, each at most
  // its hard limit (the server cuts one there), then its answer is written.
  const size_t rounds = 1 + (config.queue + config.workers - 1) / config.workers;
  const auto drainLimit = http::Server::callLimit(config.settings) * static_cast<long>(rounds) +
                          config.timing.head + config.timing.body + config.timing.write +
                          std::chrono::seconds(1);
  const std::string host = config.options.host;
  auto server = http::Server::start(std::move(config),
                                    http::ToolHost{.catalogue = launch.catalogue, .call = launch.call},
                                    launch.transports);
  if (!server) {
    say("error: " + server.error() + "\n");
    return 1;
  }
  http::Server& srv = **server;
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  say(std::string("deskrelay: listening on ") + (srv.tls() ? "https" : "http") + "://" + shownHost +
      ":" + std::to_string(srv.port()) + "/mcp\n");

  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    say("deskrelay: stopping: no new connections; finishing the calls under way\n");
    srv.stop();
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, drainLimit, [&] { return finished; })) {
      say("deskrelay: calls still running at the drain's time limit; exiting with them unanswered\n");
      _exit(1);
    }
  });
  srv.run();
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  // run() returns only after stop(), which only the signal thread calls.
  signals.join();
  if (const size_t cut = srv.cutCalls(); cut > 0) {
    say("deskrelay: " + std::to_string(cut) + " call(s) cut at their time limit\n");
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int deskrelay_http_main(
    const deskrelay::http::Launch* launch) {
  return serve(*launch);
}
