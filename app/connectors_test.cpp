/*
 * Checks that HttpConnector passes on the help desk of the call it was built from, both when the
 * call has a transport and when it has none. A fake transport queues a login answer and records
 * the requests, so the credentials can be read back from the request body without a network.
 */
#include "app/connectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "helpdesk/session.h"
#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::app {
namespace {

// Records the kind of each finished request in order; outcome and duration are ignored.
struct Heard final : helpdesk::RequestObserver {
  std::vector<helpdesk::RequestKind> kinds;
  void requestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome,
                   std::chrono::steady_clock::duration) override {
    kinds.push_back(kind);
  }
};

// A call's help desk is the one the front end handed it: its caller's
// credentials on the worker's transport, every request told to its observer.
TEST(HttpConnector, ACallLogsInWithItsCallersCredentialsOnTheWorkersTransport) {
  helpdesk::testing::FakeTransport worker;
  // The answer has to be queued before qualitorLogin() runs, as the login sends its request at
  // once.
  worker.answer(helpdesk::testing::loginAnswer("t"));
  helpdesk::Settings caller;
  caller.url = "http://127.0.0.1:9/ws";
  caller.user = "maria";
  caller.pass = "s3cret";
  const std::atomic<bool> abandoned{false};
  Heard heard;
  const http::CallContext call{caller, &worker, abandoned, &heard};
  // The connector keeps a reference to the call and not a copy, so the call must outlive it.
  HttpConnector connector(call);
  auto hd = connector.helpDesk();
  ASSERT_TRUE(hd.has_value()) << hd.error();
  ASSERT_TRUE(helpdesk::qualitorLogin(*hd).has_value());
  ASSERT_EQ(worker.requests.size(), 1u);
  EXPECT_NE(worker.requests[0].body.find("maria"), std::string::npos);
  EXPECT_NE(worker.requests[0].body.find("s3cret"), std::string::npos);
  EXPECT_EQ(heard.kinds, std::vector{helpdesk::RequestKind::Login});
}

TEST(HttpConnector, NoTransportIsTheCallsError) {
  const helpdesk::Settings caller;
  const std::atomic<bool> abandoned{false};
  const http::CallContext call{caller, nullptr, abandoned};
  HttpConnector connector(call);
  EXPECT_EQ(connector.helpDesk().error(), "no HTTP client available");
}

}  // namespace
}  // namespace deskrelay::app
