/*
 * Turns an Authorization header into a Caller, and loads the tokens that bearer callers are
 * checked against. load vets the open file and hands its text to parseTokens, which keeps a digest
 * and an ordinal for each accepted line. For a request, authenticate splits the header into a
 * scheme and the rest: Bearer goes to match, where 0 means no match, and Basic is decoded with the
 * plain text held in a Secret. Failures come back as the unexpected string, and no message built
 * here quotes a token or a password.
 */
#include "http/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>

#include "http/base64url.h"
#include "http/header_text.h"

namespace deskrelay::http {

namespace {

// The result is 32 bytes whatever the input's length, so tokens of different lengths can be
// compared over one fixed size.
std::array<unsigned char, 32> sha256(std::string_view s) {
  std::array<unsigned char, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The bytes are overwritten before clear, which by itself just sets the length to zero. A plain
// memset here could be optimised away.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

Secret::~Secret() { wipe(s_); }
Secret::Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
Secret& Secret::operator=(Secret&& o) noexcept {
  // Without this test a self-move would wipe the value it is meant to keep.
  if (this != &o) {
    wipe(s_);
    s_ = std::move(o.s_);
    o.s_.clear();
  }
  return *this;
}

std::string Caller::logName() const {
  if (kind == Kind::Bearer) return "token=" + std::to_string(token);
  return "user=" + user;
}

std::expected<TokenStore, std::string> TokenStore::load(const std::string& path) {
  // The checks below use this descriptor and not the path, so the file that was checked is the
  // file that is read. O_NOFOLLOW makes open fail when the last part of the path is a symbolic
  // link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::unexpected("cannot open the tokens file " + path + ": " + std::strerror(errno));
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected("the tokens file " + path + " is not a regular file");
  }
  // Whoever owns the file may rewrite its mode, so the mode rules below mean
  // something only when the owner is this process's user or root.
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    close(fd);
    return std::unexpected("the tokens file " + path + " belongs to user " + std::to_string(st.st_uid) +
                           "; it must belong to the user running deskrelay (" +
                           std::to_string(geteuid()) + ") or root");
  }
  // Group read is allowed only for the process's own group: that is how a
  // container platform hands a secret to a non-root user.
  const bool groupReads = (st.st_mode & S_IRGRP) != 0 && st.st_gid != getegid();
  // Mode 0640 passes when the file's group is the process's own; 0620 is refused whatever the
  // group, and so is 0604.
  if ((st.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) != 0 || groupReads) {
    close(fd);
    return std::unexpected("the tokens file " + path +
                           " can be read or written by other users; allow only its owner "
                           "(chmod 600 " + path + ")");
  }
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    close(fd);
    return std::unexpected("the tokens file " + path + " is larger than " +
                           std::to_string(kMaxFileBytes / 1024) + " KiB");
  }
  std::string text;
  char buf[4096];
  // The loop may run past the limit by up to one buffer. That excess is what tells a file that
  // grew from one of exactly kMaxFileBytes, which is allowed.
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      wipe(text);
      return std::unexpected("cannot read the tokens file " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  // The file may have grown between fstat and the reads.
  if (text.size() > kMaxFileBytes) {
    wipe(text);
    return std::unexpected("the tokens file " + path + " is larger than " +
                           std::to_string(kMaxFileBytes / 1024) + " KiB");
  }

  auto parsed = parseTokens(text);
  // Wiped before the result is looked at, so success and refusal both pass here. The store holds
  // digests and no views, so it does not depend on this text.
  wipe(text);
  if (!parsed) return std::unexpected("the tokens file " + path + ": " + parsed.error());
  return std::move(*parsed);
}

std::expected<TokenStore, std::string> TokenStore::parseTokens(std::string_view text) {
  // Editors on some systems start a UTF-8 file with a byte order mark; left
  // in, it would become part of the first token and quietly disable it.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  TokenStore store;
  std::vector<size_t> lineOf;  // the line of each stored token, for a repeat's message
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    const std::string_view token = trim(text.substr(at, end - at));
    at = end + 1;
    if (token.empty() || token.front() == '#') continue;
    const std::string where = "the token on line " + std::to_string(line);
    if (token.size() < kMinTokenLength) {
      return std::unexpected(where + " is shorter than " + std::to_string(kMinTokenLength) + " characters");
    }
    // No request can carry such a byte in its Authorization header, so the
    // token could never match: a mistake in the file, said at start.
    for (char c : token) {
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
      // for control characters. A tab inside a token is refused too.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return std::unexpected(where + " holds a control character");
      }
    }
    const auto digest = sha256(token);
    for (size_t i = 0; i < store.digests_.size(); ++i) {
      if (CRYPTO_memcmp(digest.data(), store.digests_[i].digest.data(), digest.size()) == 0) {
        return std::unexpected(where + " repeats the token on line " + std::to_string(lineOf[i]));
      }
    }
    store.digests_.push_back({digest, store.digests_.size() + 1});
    // Grows together with digests_, so index i means the same token in both.
    lineOf.push_back(line);
  }
  if (store.digests_.empty()) return std::unexpected(std::string("no token in it, only blank lines and comments"));
  return store;
}

// Takes the strings as they are, without the trimming and the checks of parseTokens. The ordinal
// is the position in the vector, from 1.
TokenStore TokenStore::fromTokens(const std::vector<std::string>& tokens) {
  TokenStore store;
  size_t line = 0;
  for (const auto& t : tokens) store.digests_.push_back({sha256(t), ++line});
  return store;
}

size_t TokenStore::match(std::string_view token) const {
  const auto d = sha256(token);
  size_t found = 0;
  // The loop does not stop at a hit, so its time does not tell the token's position. If a digest
  // is stored twice, the first ordinal is kept.
  for (const Entry& e : digests_) {
    const bool same = CRYPTO_memcmp(d.data(), e.digest.data(), d.size()) == 0;
    if (same && found == 0) found = e.ordinal;
  }
  return found;
}

std::expected<Caller, std::string> authenticate(std::string_view authorization,
                                                const TokenStore& tokens) {
  const std::string_view value = trim(authorization);
  // The value is trimmed first, so "Bearer " has no space left and ends here as "no credentials".
  const size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::unexpected(std::string("no credentials"));
  const std::string_view scheme = value.substr(0, space);
  const std::string_view rest = trim(value.substr(space + 1));
  auto schemeIs = [&](std::string_view s) { return equalsNoCase(scheme, s); };
  if (schemeIs("Bearer")) {
    if (rest.empty() || tokens.empty()) return std::unexpected(std::string("no token"));
    const size_t which = tokens.match(rest);
    if (which == 0) return std::unexpected(std::string("unknown token"));
    Caller c;
    c.kind = Caller::Kind::Bearer;
    c.token = which;
    return c;
  }
  if (schemeIs("Basic")) {
    auto decoded = base64Decode(rest);
    if (!decoded) return std::unexpected(std::string("bad base64"));
    // The Secret owns the decoded text from here on, so each return below wipes it; user and
    // password are copied out of it.
    Secret plain(std::move(*decoded));
    const std::string& s = plain.str();
    // The first colon splits, so a password may hold more of them: "alice:p:s:s" gives the user
    // "alice" and the password "p:s:s".
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) {
      return std::unexpected(std::string("Basic credentials need a user and a password"));
    }
    // A NUL would cut the user or the password short wherever it is read as a C string.
    for (char ch : s) {
      if (ch == '\0') return std::unexpected(std::string("Basic credentials hold a NUL byte"));
    }
    Caller c;
    c.kind = Caller::Kind::Basic;
    c.user = s.substr(0, colon);
    c.pass = Secret(s.substr(colon + 1));
    return c;
  }
  return std::unexpected(std::string("unsupported scheme"));
}

}  // namespace deskrelay::http
