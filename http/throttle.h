// Refused logins per user name: after kMaxRefusals within kWindow, that
// name is turned away for kBlockTime without asking the help desk, so a
// guesser cannot lock the account out there or keep trying. Names are
// compared without ASCII case. Thread-safe; the clock is injected for tests.
#ifndef DESKRELAY_HTTP_THROTTLE_H_
#define DESKRELAY_HTTP_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace deskrelay::http {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxRefusals = 5;
  static constexpr std::chrono::minutes kWindow{5};
  static constexpr std::chrono::minutes kBlockTime{5};
  // Names remembered at once; the stalest go first beyond it.
  static constexpr size_t kMaxNames = 4096;

  explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now);

  // How long `user` is still turned away (whole seconds, at least 1), or
  // nothing when it may try.
  std::optional<std::chrono::seconds> blocked(std::string_view user);
  // The help desk refused `user`'s login.
  void refused(std::string_view user);

 private:
  struct Record {
    std::deque<Clock::time_point> refusals;  // within the window, oldest first
    Clock::time_point blockedUntil{};
    Clock::time_point last{};
  };
  void forgetStale(Clock::time_point now);

  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> names_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_THROTTLE_H_
