// The simulator's connection threads: a pool that grows with the
// connections its clients keep open, up to a cap, and keeps what it grew.
// cpp-httplib's own pool is fixed (one thread a core) and holds a thread for
// a connection's whole keep-alive, so a client with more open connections
// than that saw new ones wait for an old one to expire.
#ifndef DESKRELAY_SIM_TASK_QUEUE_H_
#define DESKRELAY_SIM_TASK_QUEUE_H_

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace deskrelay::sim {

class GrowingPool final : public httplib::TaskQueue {
 public:
  // Each task (one connection) runs at once on an idle thread or a new one;
  // past `maxThreads` running it waits for a thread to come free.
  explicit GrowingPool(size_t maxThreads);
  ~GrowingPool() override;
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  void enqueue(std::function<void()> task) override;
  // Runs what is queued, then joins every thread; later tasks are dropped.
  void shutdown() override;

  size_t threadsStarted() const;

 private:
  void work();

  const size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t started_ = 0;
  bool stopping_ = false;
};

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_TASK_QUEUE_H_
