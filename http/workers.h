// The tool-call workers: a fixed number of threads, each with its own help
// desk transport (so a worker reuses its connections), fed by a bounded
// queue. A call that finds every worker busy and the queue full is refused
// at once rather than kept waiting. A call whose client has gone is
// abandoned: skipped if it has not started, cut short through the
// transport's abort check if it has. A call that runs past its hard limit
// (all its requests' time limits added up) is cut the same way and says so.
// The caller hears of the end through a callback on the worker's thread.
#ifndef DESKRELAY_HTTP_WORKERS_H_
#define DESKRELAY_HTTP_WORKERS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpdesk/session.h"
#include "helpdesk/settings.h"
#include "helpdesk/transport.h"
#include "http/metrics.h"

namespace deskrelay::http {

// What one tool call gets: the caller's settings (its credentials), the
// worker's transport (null when none could be made), whether the client
// has gone, and the observer its help desk requests report to.
struct CallContext {
  const helpdesk::Settings& settings;
  helpdesk::Transport* transport;
  const std::atomic<bool>& abandoned;
  helpdesk::RequestObserver* observer = nullptr;

  // The help desk of this call, as its tools reach it: the caller's
  // credentials on the worker's transport, each request told to the
  // observer. Inline, since the code that runs the tools sits outside the
  // module.
  std::expected<helpdesk::HelpDesk, std::string> helpDesk() const {
    if (transport == nullptr) return std::unexpected(std::string("no HTTP client available"));
    return helpdesk::HelpDesk{*transport, settings, observer};
  }
};

// Runs one call to the end on a worker; gives the encoded result object.
using ToolCall = std::function<std::string(CallContext&)>;

// Runs one tools/call (params raw JSON, or absent) on a worker and gives the
// encoded tool result object.
using ToolDispatch =
    std::function<std::string(const std::optional<std::string>& params, CallContext& ctx)>;

// Makes a worker's transport. `abandoned` tells, from inside a transfer on
// that worker, whether the current call's client has gone.
using TransportFactory =
    std::function<std::unique_ptr<helpdesk::Transport>(std::function<bool()> abandoned)>;

struct CallOutcome {
  std::string result;         // the encoded tool result; empty when it never ran
  bool ran = false;           // false: abandoned before a worker took it
  bool loginRefused = false;  // the help desk refused the call's login
  bool cut = false;           // ran past its hard limit and was cut short
  std::chrono::steady_clock::duration helpdeskTime{0};  // its help desk requests, summed
};
using CallDone = std::function<void(CallOutcome)>;

class Job {
 public:
  Job(helpdesk::Settings settings, ToolCall call, CallDone done);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The client has gone: skip or cut the call.
  void abandon() { abandoned_ = true; }

 private:
  friend class WorkerPool;

  helpdesk::Settings settings_;  // the password is wiped when the job goes
  ToolCall call_;
  CallDone done_;
  std::atomic<bool> abandoned_{false};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool> cut_{false};
};

class WorkerPool {
 public:
  // `callLimit`: the hard limit of one call from its start on a worker
  // (zero: none). `metrics` (null: none) hears of the queue, the calls
  // running and each help desk request; it must outlive the pool.
  WorkerPool(size_t workers, size_t queueCapacity, TransportFactory factory,
             std::chrono::milliseconds callLimit = std::chrono::milliseconds(0), Metrics* metrics = nullptr);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The queued job, or null when the workers and the queue are full (or
  // the pool is shutting down). `done` is called once, on a worker, after
  // the call's slot is free again.
  std::shared_ptr<Job> submit(helpdesk::Settings settings, ToolCall call, CallDone done);

  // Refuses new calls, lets the queued and running ones finish, joins.
  void shutdown();

  size_t workers() const { return threads_.size(); }

 private:
  void work();

  TransportFactory factory_;
  size_t capacity_;  // workers + queue
  std::chrono::milliseconds callLimit_;
  Metrics* metrics_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_WORKERS_H_
