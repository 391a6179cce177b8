// Threads that read report answers. A pool runs the tasks given to it on a
// fixed number of threads; its destructor runs what is queued and joins
// them. Tasks must not throw and must not wait for one another.
//
// How many threads one report may use: min(4, cores/2), cores being the
// CPUs this process may run on, and only in the HTTP mode
// (useSharedParsePool, called once at start), where every report gives its
// tasks to one process-wide pool sized to the cores, so many reports at once
// do not multiply the threads. The stdio server does everything on its one
// thread, so there a report reads its answer as it arrives.
#ifndef DESKRELAY_CHARGEABILITY_PARSE_POOL_H_
#define DESKRELAY_CHARGEABILITY_PARSE_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace deskrelay::chargeability {

class ParsePool {
 public:
  explicit ParsePool(unsigned threads);
  ~ParsePool();
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;

  void submit(std::function<void()> task);
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// CPUs this process may run on (its affinity mask), at least 1.
unsigned usableCores();

// min(4, cores/2): 0 on a single core, where the report reads on its own thread.
unsigned reportThreads();

// What a report uses unless told otherwise: reportThreads() once
// useSharedParsePool was called, else 0 (the calling thread alone).
unsigned defaultReportThreads();

// From now on, reports use the process-wide pool (made on first use); for
// the HTTP mode. Its threads block every signal.
void useSharedParsePool();

// The process-wide pool when useSharedParsePool was called, else nullptr.
ParsePool* sharedParsePool();

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_PARSE_POOL_H_
