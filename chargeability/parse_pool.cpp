#include "chargeability/parse_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace deskrelay::chargeability {

// The threads take no asynchronous signal: a front end that waits for its
// own (SIGTERM, SIGINT) must get them whatever threads were started first.
ParsePool::ParsePool(unsigned threads) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ParsePool::~ParsePool() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ParsePool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ParsePool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned reportThreads() { return std::min(4u, usableCores() / 2); }

namespace {
std::atomic<bool> g_shared{false};
}  // namespace

void useSharedParsePool() { g_shared.store(true, std::memory_order_release); }

unsigned defaultReportThreads() {
  return g_shared.load(std::memory_order_acquire) ? reportThreads() : 0;
}

// Made on the first report that asks, so a server that never reports starts
// no threads. Never destroyed: a report may still run while the process exits.
ParsePool* sharedParsePool() {
  if (!g_shared.load(std::memory_order_acquire)) return nullptr;
  static ParsePool* const pool = new ParsePool(usableCores());
  return pool;
}

}  // namespace deskrelay::chargeability
