#include "http/token_set.h"

#include <utility>

namespace deskrelay::http {

TokenSet::TokenSet(TokenStore initial)
    : current_(std::make_shared<const TokenStore>(std::move(initial))) {}

std::shared_ptr<const TokenStore> TokenSet::current() const {
  return current_.load(std::memory_order_acquire);
}

std::expected<void, std::string> TokenSet::reload(const std::string& path) {
  auto loaded = TokenStore::load(path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  current_.store(std::make_shared<const TokenStore>(std::move(*loaded)), std::memory_order_release);
  return {};
}

}  // namespace deskrelay::http
