// The worker pool's outcomes: a call cut at its hard limit says so, a
// login the help desk refused is reported, an abandoned queued call is skipped.
#include "http/workers.h"

#include <gtest/gtest.h>

#include <future>

namespace deskrelay::http {
namespace {

// A transport that is never used: the factory only keeps the abort check.
struct Keep {
  std::function<bool()> abandoned;
};

TEST(WorkerPool, CallPastItsHardLimitIsCut) {
  Keep keep;
  WorkerPool pool(1, 0, [&keep](std::function<bool()> a) {
    keep.abandoned = std::move(a);
    return std::unique_ptr<helpdesk::Transport>();
  }, std::chrono::milliseconds(50));
  std::promise<CallOutcome> got;
  auto job = pool.submit(helpdesk::Settings{}, [&keep](CallContext&) {
    // As a transfer would: ask until told to stop (bounded).
    for (int i = 0; i < 100000 && !keep.abandoned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::string("{}");
  }, [&got](CallOutcome o) { got.set_value(std::move(o)); });
  ASSERT_TRUE(job);
  const CallOutcome o = got.get_future().get();
  EXPECT_TRUE(o.ran);
  EXPECT_TRUE(o.cut);
  EXPECT_FALSE(o.loginRefused);
}

TEST(WorkerPool, RefusedLoginAndSkippedCall) {
  WorkerPool pool(1, 1, [](std::function<bool()>) { return std::unique_ptr<helpdesk::Transport>(); });
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  std::promise<CallOutcome> first, second;
  auto a = pool.submit(helpdesk::Settings{}, [held](CallContext& ctx) {
    held.wait();
    ctx.observer->requestDone(helpdesk::RequestKind::Query, helpdesk::RequestOutcome::Fault, {});
    ctx.observer->requestDone(helpdesk::RequestKind::Login, helpdesk::RequestOutcome::Fault, {});
    return std::string("{}");
  }, [&first](CallOutcome o) { first.set_value(std::move(o)); });
  auto b = pool.submit(helpdesk::Settings{}, [](CallContext&) { return std::string("{}"); },
                       [&second](CallOutcome o) { second.set_value(std::move(o)); });
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(pool.submit(helpdesk::Settings{}, [](CallContext&) { return std::string(); }, {}));
  b->abandon();
  hold.set_value();
  const CallOutcome o1 = first.get_future().get();
  EXPECT_TRUE(o1.loginRefused);
  EXPECT_FALSE(o1.cut);
  EXPECT_EQ(o1.result, "{}");
  const CallOutcome o2 = second.get_future().get();
  EXPECT_FALSE(o2.ran);
}

}  // namespace
}  // namespace deskrelay::http
