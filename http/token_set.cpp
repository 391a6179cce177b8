#include "http/token_set.h"

#include <utility>

namespace deskrelay::http {

TokenSet::TokenSet(TokenStore initial)
    : current_(std::make_shared<const TokenStore>(std::move(initial))) {}

std::shared_ptr<const TokenStore> TokenSet::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

std::expected<void, std::string> TokenSet::reload(const std::string& path) {
  auto loaded = TokenStore::load(path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto next = std::make_shared<const TokenStore>(std::move(*loaded));
  {
    std::lock_guard lock(mu_);
    current_.swap(next);
  }
  return {};  // the old set goes here, or with the last request holding it
}

}  // namespace deskrelay::http
