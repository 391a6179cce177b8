// The tool-call workers: a fixed number of threads, each with its own help
// desk transport (so a worker reuses its connections), fed by a bounded
// queue. A call that finds every worker busy and the queue full is refused
// at once rather than kept waiting. A call whose client has gone is
// abandoned: skipped if it has not started, cut short through the
// transport's abort check if it has.
#ifndef DESKRELAY_HTTP_WORKERS_H_
#define DESKRELAY_HTTP_WORKERS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpdesk/settings.h"
#include "helpdesk/transport.h"

namespace deskrelay::http {

// What one tool call gets: the caller's settings (its credentials), the
// worker's transport (null when none could be made) and whether the client
// has gone.
struct CallContext {
  const helpdesk::Settings& settings;
  helpdesk::Transport* transport;
  const std::atomic<bool>& abandoned;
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

class Job {
 public:
  Job(helpdesk::Settings settings, ToolCall call);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Waits for the result. Gives nothing, and abandons the call, when
  // `clientFd` (-1: none) reports that its peer has closed.
  std::optional<std::string> wait(int clientFd);
  void abandon() { abandoned_ = true; }

 private:
  friend class WorkerPool;
  void finish(std::string result);

  helpdesk::Settings settings_;  // the password is wiped when the job goes
  ToolCall call_;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> done_{false};
  std::string result_;
  int eventFd_ = -1;
};

class WorkerPool {
 public:
  WorkerPool(size_t workers, size_t queueCapacity, TransportFactory factory);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The running job, or null when the workers and the queue are full (or
  // the pool is shutting down).
  std::shared_ptr<Job> submit(helpdesk::Settings settings, ToolCall call);

  // Refuses new calls, lets the queued and running ones finish, joins.
  void shutdown();

  size_t workers() const { return threads_.size(); }

 private:
  void work();

  TransportFactory factory_;
  size_t capacity_;  // workers + queue
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_WORKERS_H_
