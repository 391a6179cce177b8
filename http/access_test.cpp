/*
 * Exercises the loopback name check and both AccessPolicy checks with tables of header values. The
 * Host and Origin tests build policies with the loopback flag on and off, since the flag changes
 * the verdict for part of the inputs. The value is streamed into the expectations so that a
 * failure names its row.
 */
#include "http/access.h"

#include <gtest/gtest.h>

namespace deskrelay::http {
namespace {

TEST(HttpAccess, LoopbackHosts) {
  for (std::string_view h : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]",
                             "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  }
  // Names that merely begin like a loopback name must fail, as must the empty text and the
  // unspecified addresses, which mean any interface rather than this machine.
  for (std::string_view h : {"", "0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "localhost.evil.example",
                             "127.0.0.1.evil.example", "[::2]", "evil.example"}) {
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  }
}

TEST(HttpAccess, HostHeaderOnLoopbackListener) {
  const AccessPolicy loopback({}, true);
  for (std::string_view h : {"", "localhost", "localhost:8080", "127.0.0.1:1", "[::1]", "[::1]:8080"}) {
    EXPECT_TRUE(loopback.hostAllowed(h)) << h;
  }
  // Bare "::1" is refused here although isLoopbackHost takes it: without brackets its first colon
  // is read as the start of a port.
  for (std::string_view h : {"evil.example", "evil.example:8080", "localhost:80x", "localhost:",
                             "127.0.0.1.nip.io:80", "[::1]x", "::1", "10.1.2.3:8080",
                             "localhost.evil.example"}) {
    EXPECT_FALSE(loopback.hostAllowed(h)) << h;
  }
  // Off loopback the name is the proxy's business.
  EXPECT_TRUE(AccessPolicy({}, false).hostAllowed("mcp.example.com"));
}

TEST(HttpAccess, Origins) {
  struct Case {
    std::string_view origin;
    bool onLoopback, offLoopback;
  } cases[] = {
      {"https://app.example", true, true},   // listed
      {"HTTPS://APP.EXAMPLE/", true, true},  // case and trailing slash
      {"https://app.example:8443", false, false},
      {"http://app.example", false, false},
      {"http://localhost", true, false},
      {"http://localhost:6274", true, false},
      {"http://127.0.0.1:3000", true, false},
      {"http://[::1]:3000", true, false},
      {"https://localhost:3000", false, false},
      {"http://localhost.evil.example", false, false},
      {"http://localhost:3000.evil.example", false, false},
      {"http://127.0.0.1@evil.example", false, false},
      {"null", false, false},
      {"", false, false},
  };
  // Both policies list the same origin, so a row whose two columns differ shows the effect of the
  // loopback flag alone.
  const AccessPolicy loopback({"https://app.example"}, true);
  const AccessPolicy open({"https://app.example"}, false);
  for (const auto& c : cases) {
    EXPECT_EQ(loopback.originAllowed(c.origin), c.onLoopback) << c.origin;
    EXPECT_EQ(open.originAllowed(c.origin), c.offLoopback) << c.origin;
  }
}

}  // namespace
}  // namespace deskrelay::http
