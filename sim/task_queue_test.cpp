// The growing pool: every connection gets a thread at once up to the cap,
// past it they wait, and a shutdown runs what was queued.
#include "sim/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace deskrelay::sim {
namespace {

// Tasks that hold their thread until released, as a kept-alive connection
// does; each says when it has started.
class Gate {
 public:
  void arrive() {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    ++finished_;
    cv_.notify_all();
  }
  bool waitArrived(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }
  bool waitFinished(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_ >= n; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(m_);
    return arrived_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0, finished_ = 0;
  bool open_ = false;
};

TEST(GrowingPool, EveryHeldConnectionRunsAtOnceUpToTheCap) {
  // More than any fixed one-a-core pool of this machine would run at once.
  constexpr int kHeld = 96;
  Gate gate;
  GrowingPool pool(1024);
  for (int i = 0; i < kHeld; ++i) pool.enqueue([&] { gate.arrive(); });
  // All are running together: none waits for another to let go.
  EXPECT_TRUE(gate.waitArrived(kHeld)) << gate.arrived();
  EXPECT_EQ(pool.threadsStarted(), static_cast<size_t>(kHeld));
  gate.open();
  EXPECT_TRUE(gate.waitFinished(kHeld));
  // Freed threads are used again rather than new ones started.
  Gate again;
  again.open();
  for (int i = 0; i < 10; ++i) pool.enqueue([&] { again.arrive(); });
  EXPECT_TRUE(again.waitFinished(10));
  EXPECT_EQ(pool.threadsStarted(), static_cast<size_t>(kHeld));
}

TEST(GrowingPool, PastTheCapTasksWaitForAFreeThread) {
  Gate gate;
  GrowingPool pool(3);
  for (int i = 0; i < 5; ++i) pool.enqueue([&] { gate.arrive(); });
  ASSERT_TRUE(gate.waitArrived(3));
  EXPECT_EQ(pool.threadsStarted(), 3u);
  EXPECT_EQ(gate.arrived(), 3);  // the other two are queued, not dropped
  gate.open();
  EXPECT_TRUE(gate.waitFinished(5));
  EXPECT_EQ(pool.threadsStarted(), 3u);
}

TEST(GrowingPool, ShutdownRunsWhatIsQueuedThenRefusesMore) {
  std::atomic<int> ran{0};
  Gate gate;
  GrowingPool pool(1);
  pool.enqueue([&] { gate.arrive(); });
  for (int i = 0; i < 4; ++i) pool.enqueue([&] { ++ran; });
  ASSERT_TRUE(gate.waitArrived(1));
  gate.open();
  pool.shutdown();
  EXPECT_EQ(ran.load(), 4);
  pool.enqueue([&] { ++ran; });
  pool.shutdown();
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace deskrelay::sim
