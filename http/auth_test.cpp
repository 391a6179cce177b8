/*
 * Checks the judging of Authorization headers and the reading of the tokens file. The header tests
 * run tables through authenticate against one shared store. The format test feeds text straight to
 * parseTokens, while the TokensFile fixture writes real files, so that load's rules on owner, mode
 * and size are tested as well. Cases that need the right to change a file's owner or group are
 * skipped where chown fails.
 */
#include "http/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace deskrelay::http {
namespace {

// Shared by both header tests; fromTokens gives the two tokens the ordinals 1 and 2.
const TokenStore kTokens = TokenStore::fromTokens({"first-token-0123456789", "second-token-0123456789"});

// The refused rows fail at different steps. "ZGVtbw==" decodes well, to "demo", and fails for want
// of a colon; "ZGVtbzpkZW1v=" has 13 characters, not a multiple of four, and is refused before any
// decoding.
TEST(HttpAuth, BasicCredentials) {
  struct Case {
    std::string_view header;
    bool ok;
    std::string user, pass;
  } cases[] = {
      {"Basic ZGVtbzpkZW1v", true, "demo", "demo"},                 // demo:demo
      {"basic   ZGVtbzpkZW1v  ", true, "demo", "demo"},             // scheme without case
      {"Basic YWxpY2U6cDpzOnM=", true, "alice", "p:s:s"},           // colons in the password
      {"Basic w6lsaWU6c2VuaGE=", true, "\xc3\xa9lie", "senha"},     // UTF-8 user
      {"Basic YTpi", true, "a", "b"},
      {"Basic ZGVtbw==", false, "", ""},                            // no colon
      {"Basic OmRlbW8=", false, "", ""},                            // empty user
      {"Basic ZGVtbzo=", false, "", ""},                            // empty password
      {"Basic ZGVtbzpkZW1v=", false, "", ""},                       // bad length
      {"Basic ZGVt!zpkZW1v", false, "", ""},                        // not base64
      {"Basic", false, "", ""},
      {"Basic ", false, "", ""},
      {"Digest ZGVtbzpkZW1v", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = authenticate(c.header, kTokens);
    // Must be an ASSERT: the lines below read the Caller, which a refusal does not have.
    ASSERT_EQ(r.has_value(), c.ok) << c.header;
    if (!c.ok) continue;
    EXPECT_EQ(r->kind, Caller::Kind::Basic);
    EXPECT_EQ(r->user, c.user) << c.header;
    EXPECT_EQ(r->pass.str(), c.pass) << c.header;
    EXPECT_EQ(r->logName(), "user=" + c.user);
  }
}

// The scheme is matched without case but the token is not, so "bearer" passes and
// "FIRST-TOKEN-0123456789" is refused. The near misses, one character shorter or longer, show that
// the whole token has to match.
TEST(HttpAuth, BearerTokens) {
  struct Case {
    std::string_view header;
    size_t line;  // 0: refused
  } cases[] = {
      {"Bearer first-token-0123456789", 1},
      {"bearer second-token-0123456789", 2},
      {"Bearer second-token-012345678", 0},    // a prefix
      {"Bearer second-token-01234567890", 0},  // longer
      {"Bearer FIRST-TOKEN-0123456789", 0},
      {"Bearer ", 0},
      {"Bearer", 0},
      {"Token first-token-0123456789", 0},
  };
  for (const auto& c : cases) {
    auto r = authenticate(c.header, kTokens);
    ASSERT_EQ(r.has_value(), c.line != 0) << c.header;
    if (!r) continue;
    EXPECT_EQ(r->kind, Caller::Kind::Bearer);
    EXPECT_EQ(r->token, c.line);
    EXPECT_EQ(r->logName(), "token=" + std::to_string(c.line));
  }
  // With no token stored, a well-formed bearer header is refused before match is called.
  EXPECT_FALSE(authenticate("Bearer first-token-0123456789", TokenStore{}));
}

// Each test gets a temporary file of its own, made in SetUp and removed in TearDown, which runs
// after a failed assertion too.
class TokensFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp puts the final name in place of the X's. Its descriptor is
    // closed at once, as the tests need just the path.
    char tmpl[] = "/tmp/deskrelay-tokens-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const std::string& text, mode_t mode) {
    // The stream is a temporary, so it is flushed and closed before chmod runs. The modes used
    // here all keep the owner's write bit; without it a later write to the same file could fail.
    std::ofstream(path_, std::ios::trunc) << text;
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }
  std::string path_;
};

TEST_F(TokensFile, LinesAndBlankLines) {
  write("\n  alpha-token-0123456789  \r\n\n\tbeta-token-0123456789\n", 0600);
  auto store = TokenStore::load(path_);
  ASSERT_TRUE(store) << store.error();
  // Ordinals, not lines: the blank lines do not count.
  EXPECT_EQ(store->match("alpha-token-0123456789"), 1u);
  EXPECT_EQ(store->match("beta-token-0123456789"), 2u);
  EXPECT_EQ(store->match(""), 0u);
  // match compares what it is given without trimming; authenticate trims before it calls it.
  EXPECT_EQ(store->match("  alpha-token-0123456789  "), 0u);
}

// The format, as a table: what the file holds and which tokens come out, in
// order; or the refusal it must give.
TEST(TokensFormat, LinesCommentsMarkAndRepeats) {
  // Both are longer than kMinTokenLength, and both contain "token-0123", the piece that the check
  // on refusals looks for to catch a quoted token.
  const std::string a = "alpha-token-0123456789", b = "beta-token-0123456789";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;  // empty: refused
    std::string_view says;            // the refusal's words
  } cases[] = {
      {"plain lines", a + "\n" + b + "\n", {a, b}, ""},
      {"no final newline", a + "\n" + b, {a, b}, ""},
      {"CRLF and surrounding white space", " \t" + a + " \r\n\v" + b + "\f\r\n", {a, b}, ""},
      {"comments and blank lines", "# deploy keys\n\n  # indented comment\n" + a + "\n#" + b + "\n", {a}, ""},
      {"a '#' inside a token is part of it", a + "#x\n", {a + "#x"}, ""},
      {"byte order mark at the start", "\xEF\xBB\xBF" + a + "\n" + b + "\n", {a, b}, ""},
      {"byte order mark before a comment", "\xEF\xBB\xBF# keys\n" + a + "\n", {a}, ""},
      {"a mark elsewhere stays in the token", a + "\n\xEF\xBB\xBF" + b + "\n", {a, "\xEF\xBB\xBF" + b}, ""},
      {"duplicate", a + "\n# c\n\n" + a + "\n", {}, "the token on line 4 repeats the token on line 1"},
      {"duplicate after trimming", b + "\n" + a + "\n  " + a + "\t\n", {},
       "the token on line 3 repeats the token on line 2"},
      {"a mark does not hide a duplicate", "\xEF\xBB\xBF" + a + "\n" + a + "\n", {},
       "the token on line 2 repeats the token on line 1"},
      {"short token", a + "\nshort\n", {}, "the token on line 2 is shorter than 16 characters"},
      {"control character", a + "\nbeta-token\x01-0123456789\n", {}, "the token on line 2 holds a control character"},
      {"only comments", "# one\n\n#two\n", {}, "no token"},
      {"empty", "", {}, "no token"},
      {"a mark alone", "\xEF\xBB\xBF", {}, "no token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = TokenStore::parseTokens(c.text);
    // An empty list stands for a refusal, whose message has to contain the row's words.
    if (c.tokens.empty()) {
      ASSERT_FALSE(store);
      EXPECT_NE(store.error().find(c.says), std::string::npos) << store.error();
      EXPECT_EQ(store.error().find("token-0123"), std::string::npos) << store.error();
      continue;
    }
    ASSERT_TRUE(store) << store.error();
    // The list is in file order, so the token at index i must come back with ordinal i + 1.
    for (size_t i = 0; i < c.tokens.size(); ++i) EXPECT_EQ(store->match(c.tokens[i]), i + 1) << c.tokens[i];
    // Nothing else matches: not a comment, not the mark, not the raw line.
    for (std::string_view other : {std::string_view("# deploy keys"), std::string_view("#") ,
                                   std::string_view("\xEF\xBB\xBF"), std::string_view("")}) {
      EXPECT_EQ(store->match(other), 0u) << other;
    }
    // True for each accepted row: where a mark is kept it stands before b, not before a, and "#"
    // with b appears just as a comment.
    EXPECT_EQ(store->match("\xEF\xBB\xBF" + a), 0u);
    EXPECT_EQ(store->match("#" + b), 0u);
  }
}

// The last row is a single comment of 1048577 bytes, one over the limit. Read as text it would be
// refused for having no token; the expected words show that the size is judged first.
TEST_F(TokensFile, RefusedFiles) {
  struct Case {
    std::string text;
    mode_t mode;
    std::string_view says;
  } cases[] = {
      {"alpha-token-0123456789\n", 0604, "other users"},
      {"alpha-token-0123456789\n", 0644, "other users"},
      {"alpha-token-0123456789\n", 0622, "other users"},
      {"alpha-token-0123456789\n", 0602, "other users"},
      {"\n \n", 0600, "no token"},
      {"alpha-token-0123456789\nshort\n", 0600, "line 2 is shorter"},
      {"alpha-token-0123456789\nalpha-token-0123456789\n", 0600, "line 2 repeats the token on line 1"},
      {std::string(TokenStore::kMaxFileBytes + 1, '#'), 0600, "larger than 1024 KiB"},
  };
  for (const auto& c : cases) {
    write(c.text, c.mode);
    auto store = TokenStore::load(path_);
    ASSERT_FALSE(store) << c.says;
    EXPECT_NE(store.error().find(c.says), std::string::npos) << store.error();
    // parseTokens does not know the path; load has to add it to each refusal.
    EXPECT_NE(store.error().find(path_), std::string::npos) << store.error();
    // The refusal never shows a token.
    EXPECT_EQ(store.error().find("alpha-token"), std::string::npos) << store.error();
  }
  EXPECT_FALSE(TokenStore::load(path_ + ".missing"));
  // A comment line and a mark read from disk as from memory.
  write("\xEF\xBB\xBF# keys\nalpha-token-0123456789\n", 0600);
  auto store = TokenStore::load(path_);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->match("alpha-token-0123456789"), 1u);
}

// The owner may change the mode at will, so the file must be this user's or
// root's. Giving a file away takes root; as another user the case is skipped.
TEST_F(TokensFile, OwnerMustBeThisUserOrRoot) {
  write("alpha-token-0123456789\n", 0600);
  EXPECT_TRUE(TokenStore::load(path_));  // made by this process: its own
  // Any user id serves that is neither root's nor this process's, hence the second choice when the
  // process itself runs as 4242.
  const uid_t stranger = geteuid() == 4242 ? 4243 : 4242;
  if (chown(path_.c_str(), stranger, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give the file away";
  auto store = TokenStore::load(path_);
  // A process able to give files away can normally still open this one, so the refusal has to come
  // from the owner check, as the words below confirm.
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("belongs to user " + std::to_string(stranger)), std::string::npos) << store.error();
  EXPECT_NE(store.error().find("or root"), std::string::npos) << store.error();
  // Root's file is accepted whoever runs (a root-run process owns it anyway).
  ASSERT_EQ(chown(path_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  EXPECT_TRUE(TokenStore::load(path_));
}

TEST_F(TokensFile, GroupReadOnlyForOwnGroup) {
  write("alpha-token-0123456789\n", 0640);
  // The group is set outright, since a new file may take its group from the directory instead of
  // from the process.
  if (chown(path_.c_str(), static_cast<uid_t>(-1), getegid()) != 0) GTEST_SKIP();
  EXPECT_TRUE(TokenStore::load(path_));
  // The same mode with a group that is not the process's must be refused. This half is left out
  // when the process's group is 0 or it may not hand the file to that group.
  if (getegid() != 0 && chown(path_.c_str(), static_cast<uid_t>(-1), 0) == 0) {
    EXPECT_FALSE(TokenStore::load(path_));
  }
}

}  // namespace
}  // namespace deskrelay::http
