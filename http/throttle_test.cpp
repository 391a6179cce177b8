#include "http/throttle.h"

#include <gtest/gtest.h>

namespace deskrelay::http {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  LoginThrottle::Clock::time_point now{std::chrono::hours(1)};
  std::function<LoginThrottle::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(LoginThrottle, FiveRefusalsWithinTheWindowBlockForFiveMinutes) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 4; ++i) {
    t.refused("alice");
    clock.now += 10s;
    EXPECT_FALSE(t.blocked("alice")) << i;
  }
  t.refused("Alice");  // the same name in other case
  auto left = t.blocked("alice");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 300s);
  EXPECT_FALSE(t.blocked("bob"));
  clock.now += 299s + 500ms;
  left = t.blocked("ALICE");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 1s);  // rounded up, never 0
  clock.now += 500ms;
  EXPECT_FALSE(t.blocked("alice"));
  // The block used up the refusals that led to it.
  t.refused("alice");
  EXPECT_FALSE(t.blocked("alice"));
}

TEST(LoginThrottle, RefusalsOlderThanTheWindowDoNotCount) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 10; ++i) {
    t.refused("carol");
    clock.now += 76s;  // at most four within any five minutes
    EXPECT_FALSE(t.blocked("carol")) << i;
  }
}

TEST(LoginThrottle, ManyNamesStayBounded) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 5; ++i) t.refused("target");
  for (size_t i = 0; i < 3 * LoginThrottle::kMaxNames; ++i) {
    t.refused("name" + std::to_string(i));
    clock.now += 1ms;
  }
  // A flood of other names does not lift a block, and fresh names count.
  EXPECT_TRUE(t.blocked("target"));
  for (int i = 0; i < 5; ++i) t.refused("late");
  EXPECT_TRUE(t.blocked("late"));
}

}  // namespace
}  // namespace deskrelay::http
