// The shared key store: discovery, rotation and its rate limit, a bad set
// keeping the keys held, the state before any key; then the libcurl fetcher
// and discovery against a stand-in authorization server on loopback.
#include "http/key_store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "http/discovery.h"
#include "http/testing/jose_fixture.h"

namespace deskrelay::http {
namespace {

using namespace std::chrono_literals;
using testing::KeyKind;
using testing::TestKey;

constexpr const char* kIssuer = "https://id.example.test";
constexpr const char* kMeta = "https://id.example.test/.well-known/oauth-authorization-server";
constexpr const char* kJwksUrl = "https://id.example.test/jwks";

struct StoreKeys {
  TestKey a{KeyKind::RSA}, b{KeyKind::EC}, c{KeyKind::EC};
};
const StoreKeys& storeKeys() {
  static const StoreKeys k;
  return k;
}

// Documents by URL, changeable while the store runs; counts each request.
class FakeIssuer {
 public:
  void serve(const std::string& url, std::expected<std::string, std::string> body) {
    std::lock_guard lock(mu_);
    docs_.insert_or_assign(url, std::move(body));
  }
  size_t asked(const std::string& url) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(url);
    return it == counts_.end() ? 0 : it->second;
  }
  Fetcher fetcher() {
    return [this](const std::string& url) -> std::expected<std::string, std::string> {
      std::lock_guard lock(mu_);
      ++counts_[url];
      auto it = docs_.find(url);
      if (it == docs_.end()) return std::unexpected("the answer's status is 404");
      return it->second;
    };
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::expected<std::string, std::string>> docs_;
  std::map<std::string, size_t> counts_;
};

// A clock the test moves.
struct FakeClock {
  std::atomic<std::chrono::steady_clock::rep> ticks{0};
  void advance(std::chrono::seconds s) {
    ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s).count();
  }
  KeyStore::Clock clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load())); };
  }
};

std::string metadata(const std::string& issuer = kIssuer, const std::string& jwks = kJwksUrl) {
  return R"({"issuer":")" + issuer + R"(","jwks_uri":")" + jwks + R"(","token_endpoint":")" + issuer + R"(/token"})";
}

class KeyStoreTest : public ::testing::Test {
 protected:
  KeyStoreTest() {
    issuer.serve(kMeta, metadata());
    issuer.serve(kJwksUrl, testing::jwks({storeKeys().a.jwk("a")}));
  }
  bool has(std::string_view kid, Algorithm alg) { return store.key(kid, alg).has_value(); }

  FakeIssuer issuer;
  FakeClock clock;
  KeyStore store{kIssuer, issuer.fetcher(), clock.clock()};
};

TEST_F(KeyStoreTest, RotatedKeyIsTakenOnOneRefetchAndUnknownKidsAreRateLimited) {
  ASSERT_TRUE(store.refresh());
  EXPECT_EQ(store.fetchCount(), 1u);
  EXPECT_TRUE(has("a", Algorithm::RS256));

  // The issuer adds a key; the first token signed with it makes one refetch.
  issuer.serve(kJwksUrl, testing::jwks({storeKeys().a.jwk("a"), storeKeys().b.jwk("b")}));
  EXPECT_TRUE(has("b", Algorithm::ES256));
  EXPECT_EQ(store.fetchCount(), 2u);
  EXPECT_TRUE(has("a", Algorithm::RS256));

  // A second unknown kid within 30 s is refused without asking.
  issuer.serve(kJwksUrl, testing::jwks({storeKeys().c.jwk("c")}));
  clock.advance(29s);
  const auto miss = store.key("c", Algorithm::ES256);
  ASSERT_FALSE(miss.has_value());
  EXPECT_FALSE(miss.error().noKeys);
  EXPECT_EQ(store.fetchCount(), 2u);
  EXPECT_TRUE(has("b", Algorithm::ES256));  // known keys need no fetch

  // Once 30 s have passed it may ask again; the withdrawn keys go.
  clock.advance(1s);
  EXPECT_TRUE(has("c", Algorithm::ES256));
  EXPECT_EQ(store.fetchCount(), 3u);
  EXPECT_FALSE(has("a", Algorithm::RS256));  // unknown again, but within 30 s: no fetch
  EXPECT_EQ(store.fetchCount(), 3u);
  EXPECT_EQ(issuer.asked(kMeta), 1u);  // discovery is not repeated
}

TEST_F(KeyStoreTest, ManyCallersWithTheSameUnknownKidMakeOneFetch) {
  ASSERT_TRUE(store.refresh());
  issuer.serve(kJwksUrl, testing::jwks({storeKeys().a.jwk("a"), storeKeys().b.jwk("b")}));
  std::atomic<int> found{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        if (store.key("b", Algorithm::ES256)) ++found;
      });
    }
  }
  EXPECT_EQ(found.load(), 8);
  EXPECT_EQ(store.fetchCount(), 2u);
}

TEST_F(KeyStoreTest, AnUnreadableSetKeepsTheKeysHeld) {
  ASSERT_TRUE(store.refresh());
  for (const auto& bad : {std::expected<std::string, std::string>("{not json"),
                          std::expected<std::string, std::string>(R"({"keys":[]})"),
                          std::expected<std::string, std::string>(std::unexpected("connection refused"))}) {
    issuer.serve(kJwksUrl, bad);
    EXPECT_TRUE(store.refresh());
    EXPECT_TRUE(has("a", Algorithm::RS256));
    const auto st = store.status();
    EXPECT_TRUE(st.ready);
    EXPECT_NE(st.detail.find("the last fetch failed"), std::string::npos) << st.detail;
  }
  issuer.serve(kJwksUrl, testing::jwks({storeKeys().a.jwk("a")}));
  EXPECT_TRUE(store.refresh());
  EXPECT_EQ(store.status().detail, "1 key of https://id.example.test");
}

TEST_F(KeyStoreTest, BeforeAnyKeyEveryLookupSaysWhy) {
  issuer.serve(kMeta, std::unexpected("Could not connect to server"));
  EXPECT_EQ(store.status().detail, "no keys of the issuer yet: not asked yet");
  EXPECT_FALSE(store.refresh());
  const auto st = store.status();
  EXPECT_FALSE(st.ready);
  EXPECT_NE(st.detail.find("Could not connect to server"), std::string::npos) << st.detail;
  const auto miss = store.key("a", Algorithm::RS256);
  ASSERT_FALSE(miss.has_value());
  EXPECT_TRUE(miss.error().noKeys);
  EXPECT_EQ(miss.error().reason, st.detail);
  EXPECT_EQ(store.fetchCount(), 0u);  // no key set was asked for without a jwks_uri
}

TEST_F(KeyStoreTest, RefresherRetriesUntilTheIssuerAnswers) {
  issuer.serve(kMeta, std::unexpected("Could not connect to server"));
  KeyRefresher refresher(store, 5ms, 1h);
  // It keeps failing until the issuer is up; then it becomes ready.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (issuer.asked(kMeta) < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(issuer.asked(kMeta), 3u);
  EXPECT_FALSE(store.status().ready);
  issuer.serve(kMeta, metadata());
  EXPECT_TRUE(refresher.waitReady(30s));
  EXPECT_TRUE(has("a", Algorithm::RS256));
}

TEST(Discovery, MetadataUrlsOfIssuersWithAndWithoutPath) {
  EXPECT_EQ(metadataUrls("https://id.test"),
            (std::vector<std::string>{"https://id.test/.well-known/oauth-authorization-server",
                                      "https://id.test/.well-known/openid-configuration"}));
  EXPECT_EQ(metadataUrls("https://id.test/"), metadataUrls("https://id.test"));
  EXPECT_EQ(metadataUrls("https://kc.test/realms/team"),
            (std::vector<std::string>{"https://kc.test/.well-known/oauth-authorization-server/realms/team",
                                      "https://kc.test/realms/team/.well-known/oauth-authorization-server",
                                      "https://kc.test/realms/team/.well-known/openid-configuration",
                                      "https://kc.test/.well-known/openid-configuration/realms/team"}));
}

TEST(Discovery, MetadataMustNameTheIssuerAndAFetchableKeySet) {
  struct Case {
    const char* name;
    std::string document;
    bool found;
  } cases[] = {
      {"good", metadata(), true},
      {"another issuer", metadata("https://evil.example.test"), false},
      {"issuer with a trailing slash", metadata("https://id.example.test/"), false},
      {"no jwks_uri", R"({"issuer":"https://id.example.test"})", false},
      {"jwks_uri over plain http", metadata(kIssuer, "http://id.example.test/jwks"), false},
      {"jwks_uri over http to loopback", metadata(kIssuer, "http://127.0.0.1:9/jwks"), true},
      {"not JSON", "<html>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIssuer issuer;
    issuer.serve(kMeta, c.document);
    const auto uri = discoverJwksUri(kIssuer, issuer.fetcher());
    EXPECT_EQ(uri.has_value(), c.found) << (uri ? *uri : uri.error());
    if (!uri) {
      EXPECT_NE(uri.error().find(kMeta), std::string::npos);
    }
  }
}

// A stand-in authorization server on 127.0.0.1 that serves only OpenID
// discovery (as many providers do), a key set, and a few bad answers.
class StandIn {
 public:
  StandIn() {
    svr_.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(metadata(origin(), origin() + "/jwks"), "application/json");
    });
    svr_.Get("/jwks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing::jwks({storeKeys().a.jwk("a")}), "application/jwk-set+json");
    });
    svr_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2 * 1024 * 1024, ' '), "application/json");
    });
    svr_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 2 * 1024 * 1024) {
          sink.done();
          return true;
        }
        const std::string chunk(64 * 1024, ' ');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    svr_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin() + "/jwks");
    });
    svr_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      release_.wait();
      res.set_content("{}", "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!svr_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~StandIn() {
    unstall();
    svr_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void unstall() {
    if (!released_.exchange(true)) promise_.set_value();
  }

 private:
  httplib::Server svr_;
  std::promise<void> promise_;
  std::shared_future<void> release_ = promise_.get_future().share();
  std::atomic<bool> released_{false};
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlFetcher, DiscoversAndFetchesFromALoopbackIssuer) {
  StandIn idp;
  KeyStore store(idp.origin(), makeCurlFetcher({}));
  ASSERT_TRUE(store.refresh()) << store.status().detail;
  EXPECT_TRUE(store.key("a", Algorithm::RS256).has_value());
}

TEST(CurlFetcher, AnswersAreBoundedAndStrict) {
  StandIn idp;
  const Fetcher fetch = makeCurlFetcher({}, FetchLimits{1024 * 1024, 1});
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // a part of the message
  } cases[] = {
      {"too large, announced", idp.origin() + "/big", "larger than 1048576 bytes"},
      {"too large, chunked", idp.origin() + "/big-chunked", "larger than 1048576 bytes"},
      {"a redirect is not followed", idp.origin() + "/moved", "status is 302"},
      {"not found", idp.origin() + "/nothing", "status is 404"},
      {"too slow", idp.origin() + "/stall", "imed out"},
      {"plain http off loopback", "http://id.example.test/jwks", "only to a loopback host"},
      {"credentials in the URL", "https://user:secret@id.example.test/jwks", "credentials"},
      {"another scheme", "file:///etc/passwd", "only https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = fetch(c.url);
    ASSERT_FALSE(body.has_value());
    EXPECT_NE(body.error().find(c.error), std::string::npos) << body.error();
    EXPECT_EQ(body.error().find("secret"), std::string::npos);
  }
  idp.unstall();
  // The stand-in still answers; a loaded machine may need more than the
  // one second the refusals above were given.
  const auto jwks = makeCurlFetcher({}, FetchLimits{1024 * 1024, 30})(idp.origin() + "/jwks");
  EXPECT_TRUE(jwks.has_value()) << (jwks ? "" : jwks.error());
}

}  // namespace
}  // namespace deskrelay::http
