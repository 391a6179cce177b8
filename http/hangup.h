// Watches the sockets of clients whose tool calls are running, on one
// thread for the whole server, and says when a client has gone (it closed
// or reset its connection): the call is then abandoned. Bytes the client
// sends meanwhile do not count; only its going does.
#ifndef DESKRELAY_HTTP_HANGUP_H_
#define DESKRELAY_HTTP_HANGUP_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace deskrelay::http {

class HangupWatch {
 public:
  static std::expected<std::unique_ptr<HangupWatch>, std::string> start();
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // Calls `gone` at most once, on the watch's thread, when `fd`'s peer has
  // gone. 0 when the socket cannot be watched (then nothing is called).
  uint64_t watch(int fd, std::function<void()> gone);
  // Ends a watch before its socket is closed. When this returns, `gone` is
  // not running and will not run.
  void forget(uint64_t id);
  // Ends the watching thread: nothing is reported after it returns (watch
  // and forget still work, as bookkeeping).
  void stop();

 private:
  HangupWatch() = default;
  void loop();

  struct Entry {
    int fd;
    std::function<void()> gone;
  };
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  std::thread thread_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_HANGUP_H_
