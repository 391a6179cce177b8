// Test-only: the token check of the OAuth mode as a program, for the tests
// that get real tokens from a real authorization server. Never installed.
//
//   oauth-token-check --issuer URL --resource URL [--user-claim NAME]
//
// Finds the issuer's keys once (the help desk's CA settings apply), prints
// "ready: ..." or "no-keys: ...", then reads access tokens from standard
// input, one a line, and prints one verdict a line: "valid user=U
// client=C scopes=S,S", "invalid: REASON" or "no-keys: REASON". The token
// itself is never printed. Exits 0 at the end of input, 2 for bad usage.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "helpdesk/settings.h"
#include "http/access_token.h"
#include "http/key_store.h"

using namespace deskrelay;

int main(int argc, char** argv) {
  http::TokenPolicy policy;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--issuer") policy.issuer = argv[i + 1];
    else if (flag == "--resource") policy.resource = argv[i + 1];
    else if (flag == "--user-claim") policy.userClaim = argv[i + 1];
  }
  if (policy.issuer.empty() || policy.resource.empty() || argc % 2 == 0) {
    std::fputs("usage: oauth-token-check --issuer URL --resource URL [--user-claim NAME]\n", stderr);
    return 2;
  }
  http::KeyStore keys(policy.issuer, http::makeCurlFetcher(helpdesk::readSettings()));
  const bool ready = keys.refresh();
  std::cout << (ready ? "ready: " : "no-keys: ") << keys.status().detail << std::endl;

  std::string token;
  while (std::getline(std::cin, token)) {
    if (!token.empty() && token.back() == '\r') token.pop_back();
    const auto verdict = http::validateAccessToken(token, policy, keys, std::chrono::system_clock::now());
    if (verdict) {
      std::cout << "valid user=" << verdict->user << " client=" << verdict->client << " scopes=";
      for (size_t i = 0; i < verdict->scopes.size(); ++i) std::cout << (i ? "," : "") << verdict->scopes[i];
      std::cout << std::endl;
    } else {
      const bool noKeys = verdict.error().kind == http::TokenRefusal::Kind::NoKeys;
      std::cout << (noKeys ? "no-keys: " : "invalid: ") << verdict.error().reason << std::endl;
    }
  }
  return 0;
}
