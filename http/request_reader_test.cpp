// The request reader on whole byte strings: what it takes, what it refuses
// with which status, and that nothing after a refusal is read.
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "http/limits.h"

namespace deskrelay::http {
namespace {

using State = RequestReader::State;

// status stays 0 unless the request was refused, and body stays empty unless it was complete, so a
// row expecting 0 also checks that nothing was refused.
struct Read {
  State state;
  int status = 0;
  size_t used = 0;
  std::string body;
};

// Makes a new reader for each string, since the parser and the byte counts belong to a single
// request.
Read readOne(const std::string& bytes) {
  RequestReader r;
  Read out{};
  out.state = r.feed(bytes, out.used);
  if (out.state == State::Refused) out.status = r.refusal().status;
  if (out.state == State::Done) out.body = r.request().body();
  return out;
}

// Ends after the Host line without the blank line, so each test can append fields and close the
// head itself.
const std::string kHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(RequestReader, Framing) {
  // A second request placed behind a body with two framings. The head must be refused outright, or
  // these bytes could be taken for a request of their own.
  const std::string hidden = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Some refusals come from the parser before checkHead() has a say, and the status shows it:
  // checkHead() would give "chunked twice" 501 and HTTP/2.0 505, but both are expected as 400, the
  // parser error as step() maps it.
  struct Case {
    std::string what;
    std::string bytes;
    State state;
    int status;
  } cases[] = {
      {"length", kHead + "Content-Length: 2\r\n\r\n{}", State::Done, 0},
      {"chunked", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", State::Done, 0},
      {"chunked in capitals", kHead + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", State::Done, 0},
      {"no body", "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n", State::Done, 0},
      {"head still coming", kHead + "Content-Length: 2\r\n", State::NeedMore, 0},
      {"body still coming", kHead + "Content-Length: 4\r\n\r\n{}", State::NeedMore, 0},
      {"two equal lengths", kHead + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", State::Refused, 400},
      {"two lengths", kHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", State::Refused, 400},
      {"a list of lengths", kHead + "Content-Length: 2, 2\r\n\r\n{}", State::Refused, 400},
      {"a length not a number", kHead + "Content-Length: two\r\n\r\n{}", State::Refused, 400},
      {"a signed length", kHead + "Content-Length: +2\r\n\r\n{}", State::Refused, 400},
      {"length then chunked", kHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       State::Refused, 400},
      {"chunked then length", kHead + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + hidden,
       State::Refused, 400},
      {"another coding", kHead + "Transfer-Encoding: gzip\r\n\r\n", State::Refused, 501},
      {"a coding under chunked", kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", State::Refused, 501},
      {"chunked twice", kHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       State::Refused, 400},
      {"no Host", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::Refused, 400},
      {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", State::Refused, 400},
      {"an unknown version", "GET /healthz HTTP/2.0\r\nHost: a\r\n\r\n", State::Refused, 400},
      {"not HTTP", "hello\r\n\r\n", State::Refused, 400},
      {"a bad chunk size", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", State::Refused, 400},
      {"length over the limit", kHead + "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
       State::Refused, 413},
  };
  for (const auto& c : cases) {
    const Read r = readOne(c.bytes);
    // The enum class has no stream operator, so the states are compared as integers to make a
    // failure print a readable number.
    EXPECT_EQ(static_cast<int>(r.state), static_cast<int>(c.state)) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(RequestReader, BodyLimitHoldsWhateverTheFraming) {
  std::string chunked = kHead + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string piece(64 * 1024, 'x');
  char size[16];
  // The chunk size line is hexadecimal: 64 KiB is 65536 bytes, written as "10000".
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  // The <= sends one piece more than fits. For a limit of 1 MiB that is 16 pieces to reach it and
  // a 17th to cross it.
  for (size_t sent = 0; sent <= kMaxBodyBytes; sent += piece.size()) chunked += size + piece + "\r\n";
  chunked += "0\r\n\r\n";
  const Read over = readOne(chunked);
  EXPECT_EQ(static_cast<int>(over.state), static_cast<int>(State::Refused));
  EXPECT_EQ(over.status, 413);

  // A body of exactly the limit must pass, which also needs the whole-request limit to leave room
  // for the head on top of it.
  const std::string exact(kMaxBodyBytes, 'x');
  const Read fits = readOne(kHead + "Content-Length: " + std::to_string(exact.size()) + "\r\n\r\n" + exact);
  EXPECT_EQ(static_cast<int>(fits.state), static_cast<int>(State::Done));
  EXPECT_EQ(fits.body.size(), kMaxBodyBytes);
}

TEST(RequestReader, HeadLimits) {
  std::string big = kHead;
  while (big.size() <= kMaxHeadBytes) big += "X-Filler: " + std::string(200, 'a') + "\r\n";
  const Read tooBig = readOne(big + "\r\n");
  EXPECT_EQ(tooBig.status, 431);

  std::string many = kHead;
  // kHead already holds Host, so kMaxHeaderFields further fields make one too many.
  for (size_t i = 0; i < kMaxHeaderFields; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  const Read tooMany = readOne(many + "\r\n");
  EXPECT_EQ(tooMany.status, 431);

  std::string enough = "GET /healthz HTTP/1.1\r\nHost: a\r\n";
  // Starts at 1 because Host is the first field: the total is exactly kMaxHeaderFields, the
  // highest count that passes.
  for (size_t i = 1; i < kMaxHeaderFields; ++i) enough += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(static_cast<int>(readOne(enough + "\r\n").state), static_cast<int>(State::Done));
}

TEST(RequestReader, HeadLimitHoldsAcrossReads) {
  // Beast takes whole fields as they come; the limit is on all of them.
  std::string big = kHead;
  while (big.size() <= kMaxHeadBytes) big += "X-Filler: " + std::string(500, 'a') + "\r\n";
  big += "\r\n";
  RequestReader r;
  size_t used = 0;
  // kHead is 37 bytes and a filler field 512, so 8000 bytes hold fifteen whole fillers, 37 + 15 *
  // 512 = 7717, and part of the next one, which stays unread.
  ASSERT_EQ(static_cast<int>(r.feed(std::string_view(big).substr(0, 8000), used)),
            static_cast<int>(State::NeedMore));
  // Goes on from the first unread byte, as a connection would. What is left is shorter than the
  // limit by itself, so the refusal can come only from the count kept across both calls.
  std::string rest = big.substr(used);
  EXPECT_EQ(static_cast<int>(r.feed(rest, used)), static_cast<int>(State::Refused));
  EXPECT_EQ(r.refusal().status, 431);
}

TEST(RequestReader, StopsAtTheEndOfOneRequest) {
  const std::string first = kHead + "Content-Length: 2\r\n\r\n{}";
  const std::string second = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
  const Read r = readOne(first + second);
  EXPECT_EQ(static_cast<int>(r.state), static_cast<int>(State::Done));
  // `used` must stop exactly where the second request starts; one byte more or less would garble
  // the next request on the same connection.
  EXPECT_EQ(r.used, first.size());
  EXPECT_EQ(r.body, "{}");
}

}  // namespace
}  // namespace deskrelay::http
