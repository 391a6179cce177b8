#include "http/workers.h"

#include <openssl/crypto.h>

#include <exception>

#include "tools/call.h"

namespace deskrelay::http {

namespace {

// Hears whether the help desk refused the call's login.
class LoginWatch final : public helpdesk::RequestObserver {
 public:
  void requestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                   std::chrono::steady_clock::duration) override {
    if (kind == helpdesk::RequestKind::Login && outcome == helpdesk::RequestOutcome::Fault) refused = true;
  }
  bool refused = false;
};

// A call's help desk requests go to both: the login watch and the timer.
class BothObservers final : public helpdesk::RequestObserver {
 public:
  BothObservers(helpdesk::RequestObserver& a, helpdesk::RequestObserver& b) : a_(a), b_(b) {}
  void requestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                   std::chrono::steady_clock::duration took) override {
    a_.requestDone(kind, outcome, took);
    b_.requestDone(kind, outcome, took);
  }

 private:
  helpdesk::RequestObserver& a_;
  helpdesk::RequestObserver& b_;
};

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace

Job::Job(helpdesk::Settings settings, ToolCall call, CallDone done)
    : settings_(std::move(settings)), call_(std::move(call)), done_(std::move(done)) {}

Job::~Job() { wipe(settings_.pass); }

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity, TransportFactory factory,
                       std::chrono::milliseconds callLimit, Metrics* metrics)
    : factory_(std::move(factory)), capacity_(workers + queueCapacity), callLimit_(callLimit), metrics_(metrics) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

std::shared_ptr<Job> WorkerPool::submit(helpdesk::Settings settings, ToolCall call, CallDone done) {
  std::unique_lock lock(mutex_);
  if (stopping_ || queue_.size() + running_ >= capacity_) {
    // A refused call's password is wiped as a finished one's is.
    wipe(settings.pass);
    return nullptr;
  }
  auto job = std::make_shared<Job>(std::move(settings), std::move(call), std::move(done));
  queue_.push_back(job);
  if (metrics_) metrics_->callsQueued().add(1);
  lock.unlock();
  ready_.notify_one();
  return job;
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::work() {
  std::unique_ptr<helpdesk::Transport> transport;
  Job* current = nullptr;
  // Asked from inside a transfer on this thread only.
  auto abandoned = [&current] {
    if (current == nullptr) return false;
    if (current->abandoned_.load()) return true;
    if (std::chrono::steady_clock::now() < current->deadline_) return false;
    current->cut_ = true;
    return true;
  };
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      if (metrics_) metrics_->callsQueued().add(-1);
    }
    CallOutcome outcome;
    if (!job->abandoned_) {
      if (!transport) transport = factory_(abandoned);
      if (callLimit_.count() > 0) job->deadline_ = std::chrono::steady_clock::now() + callLimit_;
      current = job.get();
      LoginWatch login;
      HelpdeskTimer timer(metrics_);
      BothObservers observer(login, timer);
      CallContext ctx{job->settings_, transport.get(), job->abandoned_, &observer};
      GaugeHold running(metrics_ ? &metrics_->callsRunning() : nullptr);
      try {
        outcome.result = job->call_(ctx);
      } catch (const std::exception& e) {
        outcome.result = tools::toolResult(e.what(), true).encode();
      } catch (...) {
        outcome.result = tools::toolResult("erro desconhecido", true).encode();
      }
      current = nullptr;
      outcome.ran = true;
      outcome.loginRefused = login.refused;
      outcome.cut = job->cut_.load();
      outcome.helpdeskTime = timer.total();
    }
    // The slot is free before the caller hears the answer, so a client that
    // sends its next call at once is not turned away as busy.
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    CallDone done = std::move(job->done_);
    job.reset();  // the password goes before the answer does
    if (done) done(std::move(outcome));
  }
}

}  // namespace deskrelay::http
