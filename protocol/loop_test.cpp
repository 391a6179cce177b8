/*
 * Checks line reading, whole writes and the message loop over real descriptors, comparing the
 * lines or the exact bytes that come out. Input comes from inputFd() or from a pipe; where both
 * ends of a pipe must be live, one side runs on a second thread. Closing the write end is what
 * lets the reading side finish, so a test that writes from the main thread closes it before
 * join(). The broken pipe cases run in a child process, since they are meant to be killed.
 */
#include "protocol/loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json.h"
#include "protocol/testing/descriptors.h"

namespace deskrelay::protocol {
namespace {

using testing::contents;
using testing::inputFd;
using testing::pingAnswer;
using testing::pingLine;

// No tools: every call is a failure the test would see.
const json::Data kNoTools = json::Data::raw(R"({"tools":[]})");
// ADD_FAILURE records the failure without returning, so it can be used in a function with a
// result, and the loop still gets a value to answer with.
json::Data noCall(const std::optional<std::string>&) {
  ADD_FAILURE() << "no line here calls a tool";
  return json::Data::object();
}

// Copies each line into a string, because the view from next() is valid only until the next call.
std::vector<std::string> readAllLines(const std::string& bytes) {
  int fd = inputFd(bytes);
  LineReader r(fd);
  std::vector<std::string> lines;
  std::string_view line;
  while (r.next(line)) lines.emplace_back(line);
  close(fd);
  return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndDropsAnUnfinishedLastLine) {
  EXPECT_EQ(readAllLines(""), std::vector<std::string>{});
  EXPECT_EQ(readAllLines("no line feed"), std::vector<std::string>{});
  EXPECT_EQ(readAllLines("a\nb\r\n\n"), (std::vector<std::string>{"a\n", "b\r\n", "\n"}));
  EXPECT_EQ(readAllLines("a\nrest"), (std::vector<std::string>{"a\n"}));
  // The explicit length 4 keeps the NUL from cutting the text short. The reader looks only for
  // line feeds, so a NUL is an ordinary byte of the line.
  EXPECT_EQ(readAllLines(std::string("x\0y\n", 4)), (std::vector<std::string>{std::string("x\0y\n", 4)}));
}

// The lengths sit around the point where a line stops fitting. With 4095 characters the line and
// its line feed fill the 4096-byte buffer exactly; with 4096 the buffer is full before the line
// feed arrives and the line is collected in long_. The short "b" after it shows that nothing of
// the long line is left over, also after 1 << 20 characters, when the reader gives the buffer back
// instead of clearing it.
TEST(LineReader, LinesLongerThanTheBufferAreCollectedWhole) {
  for (size_t len : {kReadBufferSize - 2, kReadBufferSize - 1, kReadBufferSize,
                     kReadBufferSize + 1, 3 * kReadBufferSize + 17, size_t{1} << 20}) {
    std::string longLine(len, 'x');
    std::string in = "a\n" + longLine + "\nb\n" + longLine;  // last one unfinished
    auto lines = readAllLines(in);
    ASSERT_EQ(lines.size(), 3u) << len;
    EXPECT_EQ(lines[0], "a\n");
    EXPECT_EQ(lines[1], longLine + "\n") << len;
    EXPECT_EQ(lines[2], "b\n");
  }
}

TEST(LineReader, ManyShortLinesAcrossBufferBoundaries) {
  std::string in;
  std::vector<std::string> want;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 96 and letters through 26 values. As 97 and 26 share no factor, a pair
    // comes back only after 2522 lines, so a lost or swapped line shows. The total is about
    // 244,000 bytes, some 60 buffers.
    std::string l = std::string(static_cast<size_t>(i % 97), 'a' + static_cast<char>(i % 26)) + "\n";
    in += l;
    want.push_back(l);
  }
  EXPECT_EQ(readAllLines(in), want);
}

// The parts split lines in the middle, and one part ends one line and starts another. "third" has
// no line feed, so it is dropped when the pipe closes.
TEST(LineReader, ReadsFromAPipeAsItArrives) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread writer([fd = p[1]] {
    const char* parts[] = {"fir", "st\nsec", "ond\n", "third"};
    for (const char* s : parts) {
      writeAll(fd, s);
      usleep(2000);
    }
    // Without this close the reader would wait for more input for ever.
    close(fd);
  });
  LineReader r(p[0]);
  std::vector<std::string> lines;
  std::string_view line;
  while (r.next(line)) lines.emplace_back(line);
  writer.join();
  close(p[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "second\n"}));
}

// read() on descriptor -1 fails with EBADF, which is neither retried nor waited on.
TEST(LineReader, AFailedReadEndsInput) {
  LineReader r(-1);
  std::string_view line;
  EXPECT_FALSE(r.next(line));
}

// Six inputs give two answers: the blank line, the notification and [1] get none, and the last
// ping is unfinished.
TEST(RunLoop, AnswersEachLineInOrder) {
  std::string in =
      "{\"id\":1,\"method\":\"ping\"}\n"
      "   \n"
      "{\"id\":2,\"method\":\"nope\"}\r\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "[1]\n"
      "{\"id\":3,\"method\":\"ping\"}";  // no line feed: not handled
  int inFd = inputFd(in);
  int outFd = inputFd("");
  runLoop(inFd, outFd, kNoTools, noCall);
  // The loop's writes left the file offset at the end, so it is set back before reading.
  lseek(outFd, 0, SEEK_SET);
  std::string out(4096, '\0');
  ssize_t n = read(outFd, out.data(), out.size());
  ASSERT_GE(n, 0);
  out.resize(static_cast<size_t>(n));
  close(inFd);
  close(outFd);
  EXPECT_EQ(out,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"Method not found: nope\"}}\n");
}


TEST(RunLoop, ManyAnswersComeOutWholeAndInOrder) {
  // Far more answer bytes than one batch holds, with lines across buffers.
  std::string in, want;
  for (int i = 0; i < 20000; ++i) {
    in += pingLine(i);
    want += pingAnswer(i);
  }
  int inFd = inputFd(in);
  int outFd = inputFd("");
  // The input spans many read buffers, and the loop flushes whenever no whole line is left in one,
  // so the answers go out in many writes.
  runLoop(inFd, outFd, kNoTools, noCall);
  EXPECT_EQ(contents(outFd), want);
  close(inFd);
  close(outFd);
}

TEST(RunLoop, AnAnswerNeverWaitsBehindARead) {
  // The client sends the next line only once it has the previous answer:
  // an answer held back until more input came would hang this exchange.
  int toLoop[2], fromLoop[2];
  ASSERT_EQ(pipe(toLoop), 0);
  ASSERT_EQ(pipe(fromLoop), 0);
  std::thread loop([&] { runLoop(toLoop[0], fromLoop[1], kNoTools, noCall); });
  std::string got;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(writeAll(toLoop[1], pingLine(i)));
    const std::string want = pingAnswer(i);
    std::string answer;
    // A pipe may hand over an answer in pieces, so they are gathered up to the expected size.
    while (answer.size() < want.size()) {
      pollfd p{fromLoop[0], POLLIN, 0};
      if (poll(&p, 1, 30'000) != 1) break;  // a guard against a hang, not a budget
      char buf[256];
      const ssize_t n = read(fromLoop[0], buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    if (answer != want) {
      ADD_FAILURE() << "no answer to ping " << i << ", got: " << answer;
      break;
    }
  }
  // End of input makes runLoop return; join() would otherwise wait for ever. The other descriptors
  // are closed after it, as the loop uses them until then.
  close(toLoop[1]);
  loop.join();
  close(toLoop[0]);
  close(fromLoop[0]);
  close(fromLoop[1]);
}

TEST(RunLoop, AnswersBeforeAToolCallAreOutWhenItStarts) {
  int inFd = inputFd(pingLine(1) + pingLine(2) +
                     R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"peek"}})"
                     "\n" +
                     pingLine(4));
  int outFd = inputFd("");
  std::string seenByTheTool;
  // The tool looks at outFd while it runs, so it sees just what was flushed before the call. Its
  // object is used as the whole result, without the wrapping that toolResult gives.
  runLoop(inFd, outFd, kNoTools, [&](const std::optional<std::string>&) {
    seenByTheTool = contents(outFd);
    return json::Data::object({{"text", json::Data("md")}});
  });
  EXPECT_EQ(seenByTheTool, pingAnswer(1) + pingAnswer(2));
  EXPECT_EQ(contents(outFd),
            pingAnswer(1) + pingAnswer(2) + R"({"jsonrpc":"2.0","id":3,"result":{"text":"md"}})" "\n" +
                pingAnswer(4));
  close(inFd);
  close(outFd);
}

TEST(WriteAll, WritesEverythingToASlowReader) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[1], F_SETFL, O_NONBLOCK);  // partial writes and EAGAIN on the way
  // 1 << 20 bytes is more than a pipe holds by default, so writeAll has to wait for the reader on
  // the way.
  std::string big(1 << 20, 'z');
  std::string got;
  std::thread reader([&] {
    char buf[7919];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(writeAll(p[1], big));
  // Ends the reader's loop. got is compared only after join(), when no other thread touches it.
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(got, big);
}

TEST(WriteAll, ABrokenPipeEndsTheProcessBySigpipe) {
  // Runs each child by starting the test program afresh, not by a bare fork, which matters in a
  // program that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);  // even when inherited as ignored
        defaultSigpipe();
        int p[2];
        if (pipe(p) != 0) _exit(3);
        close(p[0]);
        writeAll(p[1], "line\n");
        _exit(4);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
  // Here write() returns EPIPE, and writeAll itself restores the default action and raises the
  // signal. Exit codes 3 (no pipe) and 4 (writeAll came back) both fail the check.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);  // ignored and never reset: the EPIPE path
        int p[2];
        if (pipe(p) != 0) _exit(3);
        close(p[0]);
        writeAll(p[1], "line\n");
        _exit(4);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace deskrelay::protocol
