/*
 * Holds an issuer's key set for lookups from many threads and renews it from a background thread.
 * fetchMutex_ lets one discovery or fetch run at a time, while mutex_ guards what lookups read and
 * is not held during a fetch, so known keys are still found meanwhile. Where both are needed,
 * fetchMutex_ is taken first. KeyRefresher calls refresh() in a loop; key() fetches by itself only
 * when a set is held but has no match.
 */
#include "http/key_store.h"

#include "http/discovery.h"

namespace deskrelay::http {

KeyStore::KeyStore(std::string issuer, Fetcher fetch, Clock clock)
    : issuer_(std::move(issuer)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

// The result says whether keys are held, not whether this fetch worked: a failed renewal returns
// true and leaves its reason in problem_. The address is kept once discovered.
bool KeyStore::fetchKeysLocked() {
  if (jwksUri_.empty()) {
    auto uri = discoverJwksUri(issuer_, fetch_);
    if (!uri) {
      std::lock_guard lock(mutex_);
      problem_ = uri.error();
      return keys_ != nullptr;
    }
    jwksUri_ = std::move(*uri);
  }
  {
    std::lock_guard lock(mutex_);
    ++fetches_;
  }
  auto body = fetch_(jwksUri_);
  auto set = body ? parseJwks(*body) : std::unexpected(body.error());
  std::lock_guard lock(mutex_);
  if (!set) {
    problem_ = "the keys at " + jwksUri_ + " could not be read: " + set.error();
    return keys_ != nullptr;
  }
  keys_ = std::make_shared<const KeySet>(std::move(*set));
  problem_.clear();
  return true;
}

bool KeyStore::refresh() {
  std::lock_guard fetching(fetchMutex_);
  return fetchKeysLocked();
}

std::expected<PublicKey, KeyMiss> KeyStore::key(std::string_view kid, Algorithm alg) {
  // An empty optional means "keys are held, but none matches", the one case worth a fetch; with no
  // keys at all the caller gets its answer at once. The key is copied out under the lock, as the
  // set may be replaced right after.
  auto lookup = [&]() -> std::optional<std::expected<PublicKey, KeyMiss>> {
    std::lock_guard lock(mutex_);
    if (!keys_) {
      return std::unexpected(KeyMiss{true, "no keys of the issuer yet: " +
                                               (problem_.empty() ? std::string("not asked yet") : problem_)});
    }
    if (const PublicKey* k = keys_->find(kid, alg)) return *k;
    return std::nullopt;
  };
  if (auto found = lookup()) return *found;

  std::lock_guard fetching(fetchMutex_);
  // Another caller may have fetched the set while this one waited.
  if (auto found = lookup()) return *found;
  const auto now = clock_();
  if (lastRefetch_ && now - *lastRefetch_ < kRefetchInterval) {
    return std::unexpected(KeyMiss{false, "the token's key is not among the issuer's keys"});
  }
  // Set before the fetch, so a failed one uses up the interval too: after a refetch at 0 s, an
  // unknown kid at 29 s is refused without a fetch and one at 30 s fetches again.
  lastRefetch_ = now;
  fetchKeysLocked();
  if (auto found = lookup()) return *found;
  return std::unexpected(KeyMiss{false, "the token's key is not among the issuer's keys, fetched again"});
}

KeyStore::Status KeyStore::status() const {
  std::lock_guard lock(mutex_);
  if (!keys_) {
    return {false, "no keys of the issuer yet: " + (problem_.empty() ? std::string("not asked yet") : problem_)};
  }
  std::string detail = std::to_string(keys_->keys.size()) + (keys_->keys.size() == 1 ? " key" : " keys") +
                       " of " + issuer_;
  if (!problem_.empty()) detail += " (the last fetch failed: " + problem_ + ")";
  return {true, std::move(detail)};
}

size_t KeyStore::fetchCount() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

KeyRefresher::KeyRefresher(KeyStore& store, std::chrono::milliseconds retry, std::chrono::milliseconds renew)
    : store_(store), retry_(retry), renew_(renew), thread_([this](std::stop_token st) { run(st); }) {}

// A refresh in progress is not interrupted, so destruction can take as long as that fetch.
KeyRefresher::~KeyRefresher() {
  thread_.request_stop();
  // std::jthread joins on destruction; the wait below wakes for the stop.
}

void KeyRefresher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const bool ok = store_.refresh();
    std::unique_lock lock(mutex_);
    // Waiters are woken after the first attempt, whatever its result, and at the first success.
    // ready_ does not go back to false.
    if ((ok && !ready_) || !tried_) {
      ready_ = ready_ || ok;
      tried_ = true;
      changed_.notify_all();
    }
    // The predicate is constantly false, so only the timeout or a stop request ends the wait, not
    // a stray wakeup. The lock is released meanwhile, which lets waiters read the flags.
    changed_.wait_for(lock, stop, ok ? renew_ : retry_, [] { return false; });
  }
}

bool KeyRefresher::waitReady(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return ready_; });
}

// With the issuer down this returns false as soon as the first attempt fails, where waitReady
// would use up its whole limit.
bool KeyRefresher::waitFirstAttempt(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return tried_; });
  return ready_;
}

}  // namespace deskrelay::http
