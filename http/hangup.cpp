/*
 * Runs a callback when a watched socket's peer closes, using one thread that sleeps in epoll.
 * watch and forget change the table of entries under a mutex, and loop takes the same mutex for
 * each event before looking its id up. An entry is removed before its callback runs, so the
 * callback runs at most once.
 */
#include "http/hangup.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace deskrelay::http {

std::expected<std::unique_ptr<HangupWatch>, std::string> HangupWatch::start() {
  std::unique_ptr<HangupWatch> w(new HangupWatch());
  w->epoll_ = epoll_create1(EPOLL_CLOEXEC);
  w->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->epoll_ < 0 || w->wake_ < 0) {
    return std::unexpected(std::string("cannot watch client sockets: ") + std::strerror(errno));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Id 0 marks the wake eventfd in loop, and a failed registration for callers of watch and
  // forget.
  ev.data.u64 = 0;
  if (epoll_ctl(w->epoll_, EPOLL_CTL_ADD, w->wake_, &ev) != 0) {
    return std::unexpected(std::string("cannot watch client sockets: ") + std::strerror(errno));
  }
  HangupWatch* self = w.get();
  w->thread_ = std::thread([self] { self->loop(); });
  return w;
}

void HangupWatch::stop() {
  // A second call finds the thread already joined and does nothing, so the destructor may follow
  // an explicit stop.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
}

HangupWatch::~HangupWatch() {
  stop();
  if (epoll_ >= 0) close(epoll_);
  if (wake_ >= 0) close(wake_);
}

uint64_t HangupWatch::watch(int fd, std::function<void()> gone) {
  // Held across both steps: the peer may hang up as soon as the socket is registered, and loop
  // must not look for the entry before it is stored.
  std::lock_guard lock(mutex_);
  const uint64_t id = next_++;
  epoll_event ev{};
  // One report is enough; a hung-up socket would otherwise report forever.
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  entries_.emplace(id, Entry{fd, std::move(gone)});
  return id;
}

void HangupWatch::forget(uint64_t id) {
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  entries_.erase(it);
}

void HangupWatch::loop() {
  epoll_event events[64];
  while (true) {
    const int n = epoll_wait(epoll_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == 0) return;
      std::lock_guard lock(mutex_);
      const auto it = entries_.find(id);
      // forget may have removed the entry after epoll_wait returned; the event is then dropped.
      if (it == entries_.end()) continue;
      // One-shot merely disables a registration; without this removal, watching the same
      // descriptor again would fail.
      epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
      auto gone = std::move(it->second.gone);
      entries_.erase(it);
      // Under the lock, so that forget() returning means it is over.
      gone();
    }
  }
}

}  // namespace deskrelay::http
