// The bearer tokens in force, replaceable while the server runs (SIGHUP):
// a request takes the set current when it starts and keeps it to its end;
// a reload that fails keeps the set in force. Any number of threads may
// read while one reloads.
#ifndef DESKRELAY_HTTP_TOKEN_SET_H_
#define DESKRELAY_HTTP_TOKEN_SET_H_

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "http/auth.h"

namespace deskrelay::http {

class TokenSet {
 public:
  explicit TokenSet(TokenStore initial);
  TokenSet(const TokenSet&) = delete;
  TokenSet& operator=(const TokenSet&) = delete;

  // The set in force; never null.
  std::shared_ptr<const TokenStore> current() const;

  // Reads `path` under TokenStore::load's rules. On success the new set is
  // in force for every request that starts afterwards; otherwise the old
  // one stays and the error is load's reason.
  std::expected<void, std::string> reload(const std::string& path);

 private:
  // Held only to copy or swap the pointer; loading a file is done outside it.
  mutable std::mutex mu_;
  std::shared_ptr<const TokenStore> current_;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_TOKEN_SET_H_
