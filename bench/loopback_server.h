// A stand-in help desk on 127.0.0.1 for the end-to-end benchmark: it answers
// the login with a token and a cookie, and every other POST with one
// pre-generated answer file, as fast as the loopback carries it.
//
// It runs in a process of its own, forked before anything large is touched:
// a child started later inherits its parent's peak resident memory in
// ru_maxrss, so the driver must stay small for deskrelay's figure to be its
// own, and the mapped answer would otherwise count in the driver.
#ifndef DESKRELAY_BENCH_LOOPBACK_SERVER_H_
#define DESKRELAY_BENCH_LOOPBACK_SERVER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace deskrelay::bench {

class LoopbackServer {
 public:
  // Forks the server, which maps `answerPath` and listens on a free port.
  // Null on failure, with the reason in `err`.
  static std::unique_ptr<LoopbackServer> start(const std::string& answerPath, std::string* err);
  ~LoopbackServer();  // stops the server if stop() was not called
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The endpoint to give deskrelay and curl.
  std::string url() const;
  size_t answerBytes() const { return size_; }

  // Stops the server; what it served.
  struct Counts {
    uint64_t logins = 0;
    uint64_t queries = 0;
  };
  Counts stop();

 private:
  LoopbackServer() = default;
  pid_t pid_ = -1;
  int control_ = -1;  // closing it tells the server to stop
  int report_ = -1;   // the server's port at start, its counts at the end
  int port_ = 0;
  size_t size_ = 0;
};

}  // namespace deskrelay::bench

#endif  // DESKRELAY_BENCH_LOOPBACK_SERVER_H_
