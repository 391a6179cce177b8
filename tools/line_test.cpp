// The stdio line path with a registry behind it: the shared line tables,
// calls that reach a registered tool, and a call that runs out of memory
// while the loop goes on.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocol/loop.h"
#include "protocol/testing/descriptors.h"
#include "protocol/testing/line_cases.h"
#include "tools/call.h"
#include "tools/registry.h"
#include "tools/testing/stand_ins.h"

namespace deskrelay::tools {
namespace {

namespace lines = protocol::testing;

// One stand-in tool, "echo", that answers with its raw arguments and counts
// its calls.
struct EchoTool {
  int calls = 0;
  Registry registry;
  testing::NoHelpDesk connector;
  EchoTool() {
    registry.add(testing::standInTool(
        "echo", [this](const std::optional<std::string>& a, helpdesk::Connector&) -> ToolOutcome {
          ++calls;
          return a.value_or("(none)");
        }));
  }
};

void runTable(const std::vector<lines::LineCase>& cases) {
  EchoTool tools;
  for (const auto& c : cases) {
    auto got = handleLine(c.line, tools.registry, tools.connector);
    if (!c.want) {
      EXPECT_FALSE(got) << c.what << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, *c.want + "\n") << c.what;
  }
  EXPECT_EQ(tools.calls, 0) << "no shared case reaches a tool";
}

// The shared tables, also run against the binary by tests/protocol_e2e_test.
TEST(HandleLine, Methods) { runTable(lines::methodCases()); }
TEST(HandleLine, IdsAreEchoedRaw) { runTable(lines::idCases()); }
TEST(HandleLine, MemberNamesIgnoreCase) { runTable(lines::memberNameCases()); }
TEST(HandleLine, UndecodableLinesGetNoAnswer) { runTable(lines::unansweredCases()); }
TEST(HandleLine, WhiteSpaceLinesAndTrimming) { runTable(lines::whiteSpaceCases()); }

TEST(HandleLine, ToolCallsReachTheRegisteredTool) {
  EchoTool tools;
  EXPECT_EQ(handleLine(R"({"method":"tools/call","params":{"name":"echo","arguments":{"n" : "1"}}})",
                       tools.registry, tools.connector),
            R"({"jsonrpc":"2.0","result":{"content":[{"text":"{\"n\" : \"1\"}","type":"text"}]}})" "\n");
  EXPECT_EQ(handleLine(R"({"id":"a","method":"tools/call","params":{"name":"echo"}})", tools.registry,
                       tools.connector),
            R"x({"jsonrpc":"2.0","id":"a","result":{"content":[{"text":"(none)","type":"text"}]}})x" "\n");
  EXPECT_EQ(handleLine(R"({"id":1,"method":"tools/list"})", tools.registry, tools.connector),
            R"({"jsonrpc":"2.0","id":1,"result":)" + tools.registry.catalogue().encode() + "}\n");
  EXPECT_EQ(tools.calls, 2);
}

#if defined(__SANITIZE_ADDRESS__)
#define DESKRELAY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESKRELAY_UNDER_ASAN 1
#endif
#endif

#ifndef DESKRELAY_UNDER_ASAN
// What the out-of-memory run needs (the sanitizer build skips it).
using lines::contents;
using lines::inputFd;
using lines::pingAnswer;
using lines::pingLine;

// Bytes of address space the process maps now.
size_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(RunLoop, OutOfMemoryDropsALineOrFailsACallAndTheLoopGoesOn) {
#ifdef DESKRELAY_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer maps terabytes of shadow memory, so an address-space limit "
                  "cannot be set low enough here; the normal build runs this test";
#else
  // The limit sits a fixed headroom above what the process maps; the line,
  // and what the tool asks for, are as long as the whole limit, so neither
  // can be had whatever the allocator does. The line's bytes are a hole in
  // a file: zeros, no line feed.
  const size_t headroom = size_t{64} << 20;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const int inFd = dup(fileno(f));
  fclose(f);
  const int outFd = inputFd("");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const size_t limit = mappedBytes() + headroom;
    const std::string tail = "\n" + pingLine(7) +
                             R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"hog"}})"
                             "\n{\"id\":8,\"method\":\"ping\"}\n";
    if (ftruncate(inFd, static_cast<off_t>(limit)) != 0) _exit(3);
    if (pwrite(inFd, tail.data(), tail.size(), static_cast<off_t>(limit)) !=
        static_cast<ssize_t>(tail.size())) {
      _exit(3);
    }
    rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
    Registry registry;
    registry.add(testing::standInTool(
        "hog", [limit](const std::optional<std::string>&, helpdesk::Connector&) -> ToolOutcome {
          return std::string(limit, 'x');  // more than the whole address space allowed
        }));
    testing::NoHelpDesk connector;
    protocol::runLoop(inFd, outFd, registry.catalogue(), runnerFor(registry, connector));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(outFd),
            pingAnswer(7) +
                R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"text":"out of memory","type":"text"}],"isError":true}})"
                "\n{\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{}}\n");
  close(inFd);
  close(outFd);
#endif
}

}  // namespace
}  // namespace deskrelay::tools
