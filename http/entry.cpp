#include "http/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "http/fetch.h"
#include "http/key_store.h"
#include "http/limits.h"
#include "http/log.h"
#include "http/metrics.h"
#include "http/metrics_listener.h"
#include "http/options.h"
#include "http/server.h"
#include "protocol/json.h"
#include "protocol/rpc.h"

namespace {

using namespace deskrelay;

void say(const std::string& line) { http::writeLogLine(line); }

// The tool names of the catalogue, each its own metrics label.
std::vector<std::string> toolNames(std::string_view catalogue) {
  std::vector<std::string> names;
  auto doc = protocol::json::Document::parse(catalogue);
  if (!doc) return names;
  doc->root().forEach([&](protocol::json::Value tools) {
    if (tools.name() != "tools" || !tools.isArray()) return;
    tools.forEach([&](protocol::json::Value tool) {
      tool.forEach([&](protocol::json::Value m) {
        if (m.name() == "name" && m.isString()) names.emplace_back(m.text());
      });
    });
  });
  return names;
}

int serve(const http::Launch& launch) {
  auto options = http::parseOptions(launch.args);
  if (!options) {
    say("error: " + options.error() + "\n" + http::usageText());
    return 2;
  }
  http::ServerConfig config;
  config.settings = launch.settings;
  const std::string& tokensPath = launch.tokensFile;
  if (!tokensPath.empty()) {
    auto tokens = http::TokenStore::load(tokensPath);
    if (!tokens) {
      say("error: " + tokens.error() + "\n");
      return 1;
    }
    config.tokens = std::move(*tokens);
  }
  config.workers = http::effectiveWorkers(options->workers);
  config.queue = options->queue ? *options->queue : http::kQueuePerWorker * config.workers;
  config.options = std::move(*options);

  // SIGTERM, SIGINT and SIGHUP are taken by one thread, so every other
  // thread (the I/O threads, the workers, the metrics listener) starts with
  // them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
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
  std::unique_ptr<http::Metrics> metrics;
  std::unique_ptr<http::MetricsListener> metricsListener;
  if (config.options.metrics) {
    metrics = std::make_unique<http::Metrics>(toolNames(launch.catalogue), protocol::kServerVersion);
    auto l = http::MetricsListener::start(*config.options.metrics, *metrics,
                                          [](std::string_view line) { say(std::string(line) + "\n"); });
    if (!l) {
      say("error: " + l.error() + "\n");
      return 1;
    }
    metricsListener = std::move(*l);
    config.metrics = metrics.get();
  }

  // The drain's backstop: every queued call waits its turn, each at most
  // its hard limit (the server cuts one there), then its answer is written.
  const size_t rounds = 1 + (config.queue + config.workers - 1) / config.workers;
  const auto drainLimit = http::Server::callLimit(config.settings) * static_cast<long>(rounds) +
                          config.timing.head + config.timing.body + config.timing.write +
                          std::chrono::seconds(1);
  const std::string host = config.options.host;
  const std::string metricsHost = config.options.metrics ? config.options.metrics->host : "";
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
  if (metricsListener) {
    const std::string& mh = metricsHost;
    say("deskrelay: metrics on http://" + (mh.find(':') != std::string::npos ? "[" + mh + "]" : mh) + ":" +
        std::to_string(metricsListener->port()) + "/metrics\n");
  }

  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread signals([&] {
    int sig = 0;
    // SIGHUP re-reads the tokens file; the others stop.
    while (sigwait(&stopSignals, &sig) == 0 && sig == SIGHUP) {
      if (tokensPath.empty()) {
        say("deskrelay: SIGHUP: no tokens file to re-read (DESKRELAY_HTTP_TOKENS_FILE is not set)\n");
      } else if (auto r = srv.reloadTokens(tokensPath); !r) {
        say("deskrelay: SIGHUP: the tokens file is not used, the tokens in force stay: " + r.error() + "\n");
      } else {
        say("deskrelay: SIGHUP: tokens file re-read\n");
      }
    }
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
  int status = 0;
  if (const size_t cut = srv.cutCalls(); cut > 0) {
    say("deskrelay: " + std::to_string(cut) + " call(s) cut at their time limit\n");
    status = 1;
  }
  if (metricsListener) {
    metricsListener->stop();
    if (const size_t failed = metricsListener->failures(); failed > 0) {
      say("deskrelay: " + std::to_string(failed) + " metrics request(s) dropped or refused\n");
      status = 1;
    }
  }
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int deskrelay_http_main(
    const deskrelay::http::Launch* launch) {
  return serve(*launch);
}
