#include "chargeability/parse_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace deskrelay::chargeability {

ParsePool::ParsePool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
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
std::atomic<ParsePool*> g_shared{nullptr};
}  // namespace

void useSharedParsePool() {
  // Never destroyed: a report may still be running while the process exits.
  static ParsePool* const pool = new ParsePool(usableCores());
  g_shared.store(pool, std::memory_order_release);
}

ParsePool* sharedParsePool() { return g_shared.load(std::memory_order_acquire); }

}  // namespace deskrelay::chargeability
