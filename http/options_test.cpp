/*
 * Runs whole argument lists through the command-line parser and checks either the fields that come
 * out or that an error comes back. Tables cover the address forms and the refused lines; other
 * tests mix flags, look at what an absent flag leaves behind, and bound the default thread counts.
 * Nothing here listens or opens a file, so names such as c.pem need not exist. A result is tested
 * for success before its fields are read, since a failed one holds just the error text.
 */
#include "http/options.h"

#include "http/entry.h"

#include <gtest/gtest.h>

namespace deskrelay::http {
namespace {

// Taken by value so that a braced list can be written at the call. The views in it point at string
// literals, which outlive the parse.
std::expected<Options, std::string> parse(std::vector<std::string_view> args) {
  return parseOptions(args);
}

TEST(HttpOptions, ListenAddressForms) {
  // A bare port keeps the loopback default as the host. Brackets delimit an IPv6 address and are
  // dropped: "[::1]:443" gives host "::1" and port 443.
  struct Case {
    std::string_view arg;
    std::string host;
    int port;
  } cases[] = {
      {"8080", "127.0.0.1", 8080},
      {"0.0.0.0:9000", "0.0.0.0", 9000},
      {"[::1]:443", "::1", 443},
      {"localhost:65535", "localhost", 65535},
  };
  for (const auto& c : cases) {
    auto o = parse({"--http", c.arg});
    // The text after << is evaluated only when the assertion fails, so error() is not asked of a
    // result that holds options.
    ASSERT_TRUE(o) << c.arg << ": " << o.error();
    EXPECT_EQ(o->host, c.host) << c.arg;
    EXPECT_EQ(o->port, c.port) << c.arg;
  }
  auto eq = parse({"--http=127.0.0.2:81"});
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->host, "127.0.0.2");
}

TEST(HttpOptions, RefusesWhatCannotBeServed) {
  // Rows about another flag start from a valid "--http 80", so the refusal has to come from that
  // flag; "--workers 2" by itself shows that --http is required. Several values sit one step
  // outside a range: port 65536, 257 workers, 65 I/O threads, and 0 at the low end.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--http"},
      {"--http", "0"},
      {"--http", "65536"},
      {"--http", "host:"},
      {"--http", ":80"},
      {"--http", "::1:80"},
      {"--http", "[::1]80"},
      {"--http", "80x"},
      {"--http", "80", "--workers", "0"},
      {"--http", "80", "--workers", "257"},
      {"--http", "80", "--workers", "four"},
      {"--http", "80", "--tls-cert", "c.pem"},
      {"--http", "80", "--tls-key", "k.pem"},
      {"--http", "80", "--allow-plain-http=yes"},
      {"--http", "80", "--allow-origin"},
      {"--http", "80", "--check"},
      {"--workers", "2"},
      {"--http", "80", "--io-threads", "0"},
      {"--http", "80", "--io-threads", "65"},
      {"--http", "80", "--queue", "-1"},
      {"--http", "80", "--queue", "lots"},
      {"--http", "80", "--max-connections", "0"},
      {"--http", "80", "--allow-host"},
      {"--http", "80", "--allow-host", ""},
      {"--http", "80", "--allow-host", "user@host"},
      {"--http", "80", "--metrics"},
      {"--http", "80", "--metrics", "0"},
      {"--http", "80", "--metrics", "70000"},
      {"--http", "80", "--metrics", "example.com:9464"},
      {"--http", "80", "--metrics", "::1:9464"},
      {"--http", "80", "--log-format", "xml"},
      {"--http", "80", "--log-format="},
  };
  for (const auto& args : bad) {
    std::string shown;
    // EXPECT lets the loop go on after a failure, so the message has to tell which argument list
    // it was about.
    for (auto a : args) shown += std::string(a) + " ";
    EXPECT_FALSE(parse(args)) << shown;
  }
}

TEST(HttpOptions, FlagsTogether) {
  // --http stands in the middle and both spellings are mixed: neither the order nor the form of a
  // flag may change the outcome.
  auto o = parse({"--allow-origin", "https://a.example", "--http", "[::]:8443", "--tls-cert=c.pem",
                  "--tls-key", "k.pem", "--allow-origin=https://b.example", "--workers", "3",
                  "--allow-plain-http"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->host, "::");
  // A repeated --allow-origin adds to the list in command-line order; it does not replace the
  // earlier value.
  EXPECT_EQ(o->allowOrigins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(o->tlsCert, "c.pem");
  EXPECT_EQ(o->tlsKey, "k.pem");
  EXPECT_EQ(o->workers, 3u);
  EXPECT_TRUE(o->allowPlainHttp);
}

TEST(HttpOptions, ConnectionAndQueueFlags) {
  auto d = parse({"--http", "80"});
  ASSERT_TRUE(d);
  // 0 in the parsed options means "not given", to be turned into a count by effectiveIoThreads();
  // an explicit "--io-threads 0" is refused instead.
  EXPECT_EQ(d->ioThreads, 0u);
  EXPECT_FALSE(d->queue);
  EXPECT_EQ(d->maxConnections, 1024u);
  EXPECT_TRUE(d->allowHosts.empty());
  auto o = parse({"--http", "80", "--io-threads", "2", "--queue=0", "--max-connections", "5000",
                  "--allow-host", "mcp.example.com", "--allow-host=mcp.example.org:443"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->ioThreads, 2u);
  // Absent and zero differ: "--queue=0" gives an optional that holds 0, while no flag leaves it
  // empty and the default applies.
  ASSERT_TRUE(o->queue);
  EXPECT_EQ(*o->queue, 0u);
  EXPECT_EQ(o->maxConnections, 5000u);
  EXPECT_EQ(o->allowHosts, (std::vector<std::string>{"mcp.example.com", "mcp.example.org:443"}));
  EXPECT_EQ(effectiveIoThreads(3), 3u);
  // The default follows the cores of the machine running the test, so its range is checked and not
  // an exact number.
  EXPECT_GE(effectiveIoThreads(0), 1u);
  EXPECT_LE(effectiveIoThreads(0), kMaxDefaultIoThreads);
}

TEST(HttpOptions, MetricsAndLogFormat) {
  auto d = parse({"--http", "80"});
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->metrics);
  EXPECT_EQ(d->logFormat, LogFormat::Text);
  const struct {
    std::vector<std::string_view> args;
    std::string host;
    uint16_t port;
    LogFormat format;
  } cases[] = {
      {{"--metrics", "9464"}, "127.0.0.1", 9464, LogFormat::Text},
      {{"--metrics=0.0.0.0:9464", "--log-format", "json"}, "0.0.0.0", 9464, LogFormat::Json},
      {{"--metrics", "[::1]:9100", "--log-format=text"}, "::1", 9100, LogFormat::Text},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> args = {"--http", "80"};
    // Each case is appended to a minimal valid line, which leaves the flags under test as the one
    // difference from the defaults checked above.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = parse(args);
    ASSERT_TRUE(o) << o.error();
    ASSERT_TRUE(o->metrics) << c.host;
    EXPECT_EQ(o->metrics->host, c.host);
    EXPECT_EQ(o->metrics->port, c.port);
    EXPECT_EQ(o->logFormat, c.format);
  }
  // Several colons without brackets do not split into host and port. The message must open with
  // the flag's name, so that a user with two addresses on the line knows which one is meant.
  auto bad = parse({"--http", "80", "--metrics", "1:2:3"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("--metrics: ")) << bad.error();
}

TEST(HttpOptions, WantsHttpAndWorkerDefault) {
  EXPECT_TRUE(wantsHttp({"--workers", "2", "--http", "1"}));
  EXPECT_TRUE(wantsHttp({"--http=1"}));
  EXPECT_FALSE(wantsHttp({}));
  EXPECT_FALSE(wantsHttp({"--check"}));
  // "--https" begins with "--http", so matching by prefix alone would wrongly turn the HTTP mode
  // on.
  EXPECT_FALSE(wantsHttp({"--https"}));
  EXPECT_EQ(effectiveWorkers(7), 7u);
  EXPECT_GE(effectiveWorkers(0), 1u);
  EXPECT_LE(effectiveWorkers(0), kMaxDefaultWorkers);
}

}  // namespace
}  // namespace deskrelay::http

namespace deskrelay::http {
namespace {

TEST(HttpOptions, SignInFlagsReachTheOptions) {
  auto o = parseOptions({"--http", "8080", "--oauth-issuer=https://id.example.test", "--oauth-resource",
                         "https://deskrelay.example.test/mcp", "--oauth-user-claim", "email", "--allow-basic"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->oauth.enabled());
  EXPECT_EQ(o->oauth.issuer, "https://id.example.test");
  EXPECT_EQ(o->oauth.resource, "https://deskrelay.example.test/mcp");
  EXPECT_EQ(o->oauth.userClaim, "email");
  EXPECT_TRUE(o->oauth.allowBasic);
  EXPECT_NE(usageText().find("--oauth-issuer"), std::string::npos);

  // `error` is a fragment to be found somewhere in the message, so the words around it may change
  // without breaking the test.
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  } refused[] = {
      {{"--http", "8080", "--oauth-issuer", "https://id.example.test"}, "go together"},
      {{"--http", "8080", "--allow-basic"}, "--allow-basic needs --oauth-issuer"},
      {{"--http", "8080", "--oauth-issuer", "https://id.example.test", "--oauth-resource",
        "https://d.example.test/mcp", "--allow-basic=yes"},
       "--allow-basic takes no value"},
      {{"--http", "8080", "--oauth-issuer", "http://id.example.test", "--oauth-resource", "https://d.example.test/mcp"},
       "loopback"},
      {{"--http", "8080", "--oauth-resource"}, "missing value"},
  };
  for (const Case& c : refused) {
    auto r = parseOptions(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace deskrelay::http
