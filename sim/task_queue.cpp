// The growing pool (contract in task_queue.h).
#include "sim/task_queue.h"

#include <utility>

namespace deskrelay::sim {

GrowingPool::GrowingPool(size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

GrowingPool::~GrowingPool() { shutdown(); }

void GrowingPool::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // A thread for every task that no idle one will take, while the cap allows.
    if (tasks_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { work(); });
      ++started_;
    }
  }
  ready_.notify_one();
}

void GrowingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& t : threads) t.join();
}

size_t GrowingPool::threadsStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void GrowingPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace deskrelay::sim
