#include "http/workers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "protocol/registry.h"

namespace deskrelay::http {

Job::Job(helpdesk::Settings settings, ToolCall call)
    : settings_(std::move(settings)), call_(std::move(call)),
      eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Job::~Job() {
  if (!settings_.pass.empty()) OPENSSL_cleanse(settings_.pass.data(), settings_.pass.size());
  if (eventFd_ >= 0) close(eventFd_);
}

void Job::finish(std::string result) {
  result_ = std::move(result);
  done_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (eventFd_ >= 0) (void)!write(eventFd_, &one, sizeof one);
}

std::optional<std::string> Job::wait(int clientFd) {
  while (!done_.load(std::memory_order_acquire)) {
    pollfd p[2] = {{eventFd_, POLLIN, 0}, {clientFd, POLLRDHUP, 0}};
    const int n = poll(p, 2, eventFd_ < 0 ? 10 : -1);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      abandoned_ = true;
      return std::nullopt;
    }
    if (n > 0 && (p[0].revents & POLLIN) != 0) {
      uint64_t v;
      (void)!read(eventFd_, &v, sizeof v);
    }
  }
  if (!done_.load(std::memory_order_acquire)) {
    abandoned_ = true;
    return std::nullopt;
  }
  return std::move(result_);
}

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity, TransportFactory factory)
    : factory_(std::move(factory)), capacity_(workers + queueCapacity) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

std::shared_ptr<Job> WorkerPool::submit(helpdesk::Settings settings, ToolCall call) {
  std::unique_lock lock(mutex_);
  if (stopping_ || queue_.size() + running_ >= capacity_) {
    // A refused call's password is wiped as a finished one's is.
    if (!settings.pass.empty()) OPENSSL_cleanse(settings.pass.data(), settings.pass.size());
    return nullptr;
  }
  auto job = std::make_shared<Job>(std::move(settings), std::move(call));
  queue_.push_back(job);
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
  const Job* current = nullptr;
  // Asked from inside a transfer on this thread only.
  auto abandoned = [&current] { return current != nullptr && current->abandoned_.load(); };
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    std::string result;
    if (!job->abandoned_) {
      if (!transport) transport = factory_(abandoned);
      current = job.get();
      CallContext ctx{job->settings_, transport.get(), job->abandoned_};
      try {
        result = job->call_(ctx);
      } catch (const std::exception& e) {
        result = protocol::toolResult(e.what(), true).encode();
      } catch (...) {
        result = protocol::toolResult("erro desconhecido", true).encode();
      }
      current = nullptr;
    }
    // The slot is free before the caller hears the answer, so a client that
    // sends its next call at once is not turned away as busy.
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    job->finish(std::move(result));
  }
}

}  // namespace deskrelay::http
