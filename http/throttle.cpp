#include "http/throttle.h"

#include <algorithm>

namespace deskrelay::http {

namespace {

std::string key(std::string_view user) {
  std::string k(user);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return k;
}

}  // namespace

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::optional<std::chrono::seconds> LoginThrottle::blocked(std::string_view user) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  const auto it = names_.find(key(user));
  if (it == names_.end() || it->second.blockedUntil <= now) return std::nullopt;
  const auto left = it->second.blockedUntil - now;
  // Rounded up: a client that waits what it is told is not turned away again.
  auto secs = std::chrono::ceil<std::chrono::seconds>(left);
  return std::max(secs, std::chrono::seconds(1));
}

void LoginThrottle::forgetStale(Clock::time_point now) {
  std::erase_if(names_, [&](const auto& kv) {
    return kv.second.blockedUntil <= now && kv.second.last + kWindow <= now;
  });
  // Beyond the bound a name that is blocked goes last, so a flood of other
  // names cannot lift a block.
  while (names_.size() >= kMaxNames) {
    auto rank = [now](const Record& r) { return std::pair(r.blockedUntil > now, r.last); };
    auto oldest = std::min_element(names_.begin(), names_.end(), [&](const auto& a, const auto& b) {
      return rank(a.second) < rank(b.second);
    });
    names_.erase(oldest);
  }
}

void LoginThrottle::refused(std::string_view user) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  std::string k = key(user);
  if (!names_.contains(k) && names_.size() >= kMaxNames) forgetStale(now);
  Record& r = names_[std::move(k)];
  r.last = now;
  while (!r.refusals.empty() && r.refusals.front() + kWindow <= now) r.refusals.pop_front();
  r.refusals.push_back(now);
  if (r.refusals.size() >= kMaxRefusals) {
    r.blockedUntil = now + kBlockTime;
    r.refusals.clear();
  }
}

}  // namespace deskrelay::http
