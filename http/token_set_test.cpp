#include "http/token_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

namespace deskrelay::http {
namespace {

constexpr std::string_view kFirst = "first-token-0123456789";
constexpr std::string_view kSecond = "second-token-0123456789";

class TokenSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("deskrelay-tokens-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "tokens").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces the file as an editor would, owner-only.
  void write(const std::string& text, mode_t mode = 0600) {
    const std::string tmp = path_ + ".new";
    {
      std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    }
    ASSERT_EQ(::chmod(tmp.c_str(), mode), 0);
    std::filesystem::rename(tmp, path_);
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(TokenSetTest, ReloadAddsAndRemovesTokens) {
  TokenSet set(TokenStore::fromTokens({std::string(kFirst)}));
  EXPECT_EQ(set.current()->match(kFirst), 1u);
  EXPECT_EQ(set.current()->match(kSecond), 0u);

  write(std::string(kFirst) + "\n" + std::string(kSecond) + "\n");
  ASSERT_TRUE(set.reload(path_).has_value());
  EXPECT_EQ(set.current()->match(kFirst), 1u);
  EXPECT_EQ(set.current()->match(kSecond), 2u);  // added: works

  const auto inFlight = set.current();  // a request that began before the next reload
  write(std::string(kSecond) + "\n");
  ASSERT_TRUE(set.reload(path_).has_value());
  EXPECT_EQ(set.current()->match(kFirst), 0u);  // removed: refused
  EXPECT_EQ(set.current()->match(kSecond), 1u);
  EXPECT_EQ(inFlight->match(kFirst), 1u);  // the request keeps the set it began with
}

TEST_F(TokenSetTest, ABrokenFileKeepsTheOldSet) {
  TokenSet set(TokenStore::fromTokens({std::string(kFirst), std::string(kSecond)}));
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(path_); }},
      {"empty", [&] { write(""); }},
      {"blank lines only", [&] { write("\n  \n\t\n"); }},
      {"a token too short", [&] { write(std::string(kFirst) + "\nshort\n"); }},
      {"writable by anyone", [&] { write(std::string(kFirst) + "\n", 0666); }},
      {"a directory", [&] { std::filesystem::create_directories(path_); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path_);
    c.make();
    const auto r = set.reload(path_);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_FALSE(r.error().empty()) << c.name;
    EXPECT_EQ(r.error().find(kFirst), std::string::npos) << c.name << ": a token in the reason";
    EXPECT_EQ(set.current()->match(kFirst), 1u) << c.name;
    EXPECT_EQ(set.current()->match(kSecond), 2u) << c.name;
  }
}

TEST_F(TokenSetTest, ReadersNeverSeeAHalfSet) {
  TokenSet set(TokenStore::fromTokens({std::string(kFirst)}));
  write(std::string(kFirst) + "\n" + std::string(kSecond) + "\n");
  std::atomic<bool> done{false};
  std::atomic<size_t> bad{0};
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Every set ever in force holds the first token as line 1.
        if (set.current()->match(kFirst) != 1) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(set.reload(path_).has_value());
  done = true;
  readers.clear();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(set.current()->match(kSecond), 2u);
}

}  // namespace
}  // namespace deskrelay::http
