// A child process for the end-to-end benchmarks: pipes on its standard
// input and output, line reads with a deadline, and reaping with wait4 so
// the caller learns the child's peak resident memory.
#ifndef DESKRELAY_BENCH_BENCH_PROCESS_H_
#define DESKRELAY_BENCH_BENCH_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::bench {

using Clock = std::chrono::steady_clock;

struct ExitInfo {
  int code = -1;    // exit status, or -1 when a signal ended it
  int signal = 0;   // that signal, or 0
  long maxRssKb = 0;
};

class Process {
 public:
  // Starts `argv` (argv[0] a path) with `env` ("NAME=value") laid over the
  // current environment. Standard error is inherited. Null on failure, with
  // the reason in `err`.
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string* err);
  ~Process();  // kills and reaps a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Blocking write of all of `s`; false when the child stopped reading.
  bool writeAll(std::string_view s);
  void closeStdin();

  // Next line of the child's output without its line feed; false at the end
  // of output or when `deadline` passes.
  bool readLine(std::string& line, Clock::time_point deadline);
  // Raw bytes of the output (after anything readLine buffered): 0 at the
  // end, -1 when `deadline` passes.
  ssize_t read(char* buf, size_t n, Clock::time_point deadline);

  // The child's own peak resident memory so far (VmHWM), in KiB; 0 when
  // it cannot be read.
  long peakRssKb() const;

  // Sends `sig` to the child (a server asked to stop); false once reaped.
  bool signal(int sig) const;

  // Closes standard input and reaps the child; kills it first when
  // `deadline` passes.
  ExitInfo wait(Clock::time_point deadline);

 private:
  Process() = default;
  bool waitReadable(Clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace deskrelay::bench

#endif  // DESKRELAY_BENCH_BENCH_PROCESS_H_
