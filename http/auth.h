// Who is calling. Every request to /mcp carries either Basic credentials
// (the help desk's own user and password, used for that one call) or a
// bearer token from the tokens file (the service account). Anything else is
// refused. Secrets are never kept past the request and never logged: a
// caller is logged by user name or by the token's ordinal in the file.
#ifndef DESKRELAY_HTTP_AUTH_H_
#define DESKRELAY_HTTP_AUTH_H_

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::http {

// A string wiped when it goes (for a password taken from a request).
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string s) : s_(std::move(s)) {}
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept;
  Secret& operator=(Secret&& o) noexcept;
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

struct Caller {
  enum class Kind { Basic, Bearer };
  Kind kind = Kind::Bearer;
  std::string user;  // Basic: the help desk user
  Secret pass;       // Basic: its password
  size_t token = 0;  // Bearer: which token of the file (from 1, blank lines and comments not counted)

  // "user=NAME" or "token=N", for the log (which escapes it).
  std::string logName() const;
};

// Tokens, kept as SHA-256 digests only.
class TokenStore {
 public:
  // Reads the tokens file: one token a line, white space around it dropped;
  // blank lines and lines starting with '#' are skipped, and so is a UTF-8
  // byte order mark at the very start. Refused, with the line's number and
  // never a token: a file owned by anyone but this process's user or root,
  // one that other users can read or anyone but its owner can write, one
  // larger than kMaxFileBytes, one with no token, a token shorter than
  // kMinTokenLength or holding a control character, and a token that an
  // earlier line already holds.
  static std::expected<TokenStore, std::string> load(const std::string& path);
  // The same reading of a text already in memory (the file's rules aside).
  static std::expected<TokenStore, std::string> parseTokens(std::string_view text);
  static TokenStore fromTokens(const std::vector<std::string>& tokens);

  // The ordinal of the matching token (from 1), or 0. Every stored digest is compared,
  // each in constant time.
  size_t match(std::string_view token) const;
  bool empty() const { return digests_.empty(); }

  static constexpr size_t kMinTokenLength = 16;
  // Thousands of tokens fit; a larger file is the wrong file.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;

 private:
  struct Entry {
    std::array<unsigned char, 32> digest;
    size_t ordinal;
  };
  std::vector<Entry> digests_;
};

// The value of the Authorization header judged: a Caller, or nothing (401).
// Basic needs valid base64 of "user:password" with neither empty.
std::expected<Caller, std::string> authenticate(std::string_view authorization,
                                                const TokenStore& tokens);

// The two WWW-Authenticate challenges of a 401.
inline constexpr std::string_view kBasicChallenge = "Basic realm=\"deskrelay\", charset=\"UTF-8\"";
inline constexpr std::string_view kBearerChallenge = "Bearer realm=\"deskrelay\"";

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_AUTH_H_
