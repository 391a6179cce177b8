// The issuer's signing keys, shared by every thread that checks a token.
// Found through discovery, fetched from `jwks_uri`; a `kid` not in the set
// makes it fetch the set again, at most once per kRefetchInterval however
// many threads ask; a set that cannot be read keeps the keys held before.
// Until a first set arrives, every lookup says there are no keys, and why.
#ifndef DESKRELAY_HTTP_KEY_STORE_H_
#define DESKRELAY_HTTP_KEY_STORE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "http/access_token.h"
#include "http/fetch.h"
#include "http/jwk.h"

namespace deskrelay::http {

class KeyStore final : public KeySource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kRefetchInterval{30};

  KeyStore(std::string issuer, Fetcher fetch, Clock clock = std::chrono::steady_clock::now);

  // Discovers `jwks_uri` (until that once succeeds) and fetches the set.
  // Blocks for the fetches; true when keys are held afterwards.
  bool refresh();

  // The key, or why not: `noKeys` until a first set has arrived. An unknown
  // `kid` may fetch the set again first (blocking this caller only; others
  // asking meanwhile wait for that fetch rather than making their own).
  std::expected<PublicKey, KeyMiss> key(std::string_view kid, Algorithm alg) override;

  struct Status {
    bool ready = false;
    std::string detail;  // one line: where the keys came from, or why there are none
  };
  Status status() const;

  // How many times the key set has been asked for (tests, counters).
  size_t fetchCount() const;

 private:
  bool fetchKeysLocked();  // holds fetchMutex_

  const std::string issuer_;
  const Fetcher fetch_;
  const Clock clock_;

  std::mutex fetchMutex_;  // one discovery or fetch at a time
  std::string jwksUri_;    // fetchMutex_
  std::optional<std::chrono::steady_clock::time_point> lastRefetch_;  // fetchMutex_

  mutable std::mutex mutex_;  // what lookups read
  std::shared_ptr<const KeySet> keys_;
  std::string problem_;  // the last failure, or empty
  size_t fetches_ = 0;
};

// Keeps a store filled from a thread of its own: asks at once, again every
// `retry` until keys arrive, then every `renew` (so keys the issuer has
// withdrawn go). Stops, and is joined, when destroyed.
class KeyRefresher {
 public:
  explicit KeyRefresher(KeyStore& store, std::chrono::milliseconds retry = std::chrono::seconds(10),
                        std::chrono::milliseconds renew = std::chrono::hours(1));
  ~KeyRefresher();
  KeyRefresher(const KeyRefresher&) = delete;
  KeyRefresher& operator=(const KeyRefresher&) = delete;

  // Waits until the store has keys or `limit` passes; whether it has them.
  bool waitReady(std::chrono::milliseconds limit);
  // Waits until the first attempt has ended (or `limit` passes), so a start
  // with the issuer down is not held up; whether the store has keys.
  bool waitFirstAttempt(std::chrono::milliseconds limit);

 private:
  void run(std::stop_token stop);

  KeyStore& store_;
  const std::chrono::milliseconds retry_, renew_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool ready_ = false;
  bool tried_ = false;
  std::jthread thread_;  // last: started once the members above exist
};

// What a 503 says in Retry-After while there are no keys.
inline constexpr int kNoKeysRetryAfterSeconds = 10;

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_KEY_STORE_H_
