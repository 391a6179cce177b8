// A child process for the tests and the benchmarks. Each standard stream
// is a pipe the caller reads or writes, a file, /dev/null or the caller's
// own; standard error may also be captured: drained into memory by a thread
// of its own, so the child never blocks on a full pipe and a test can wait
// for a line to appear. The end of the child is an event (a pidfd), never a
// sleep. Nothing here throws: a failed start is a null process and a reason.
#ifndef DESKRELAY_TESTS_SUPPORT_PROCESS_H_
#define DESKRELAY_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::testing {

using Clock = std::chrono::steady_clock;

// Where one of the child's standard streams goes.
struct Stream {
  enum Kind { Pipe, Capture, File, Null, Inherit };  // Capture: standard error only
  Kind kind = Null;
  std::string path;  // for File: created or emptied, mode 0600

  static Stream pipe() { return {Pipe, {}}; }
  static Stream capture() { return {Capture, {}}; }
  static Stream file(std::string path) { return {File, std::move(path)}; }
  static Stream null() { return {Null, {}}; }
  static Stream inherit() { return {Inherit, {}}; }
};

struct Spawn {
  std::vector<std::string> argv;  // argv[0] is a path
  // "NAME=value" laid over the current environment; "NAME=" removes NAME.
  std::vector<std::string> env = {};
  Stream in = Stream::pipe();  // Pipe or Null
  Stream out = Stream::pipe();
  Stream err = Stream::inherit();
};

struct ExitInfo {
  int code = -1;      // the exit status, or -1 when a signal ended it
  int signal = 0;     // that signal, or 0
  long maxRssKb = 0;  // the child's ru_maxrss (which takes in our own peak at the spawn)
};

class Process {
 public:
  // Null on failure, with the reason in `err`.
  static std::unique_ptr<Process> start(const Spawn& launch, std::string* err);
  // Pipes on standard input and output, standard error the caller's.
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string* err);
  // Closes standard input; a child still running is killed and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Standard input (a Pipe). Blocking write of all of `s`; false when the
  // child stopped reading.
  bool writeAll(std::string_view s);
  void closeStdin();

  // Standard output (a Pipe). The next line without its line feed; false at
  // the end of output or when `deadline` passes.
  bool readLine(std::string& line, Clock::time_point deadline);
  // Raw bytes after anything readLine buffered: 0 at the end, -1 when
  // `deadline` passes.
  ssize_t read(char* buf, size_t n, Clock::time_point deadline);
  // Leaves the output pipe with no reader, as a client that went away.
  void closeStdout();

  // The pipes' ends, -1 when not a Pipe (or closed), for a caller that
  // polls several at once.
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }

  // What a captured standard error has taken so far: a line the child has
  // just written may not be here yet (wait for it with waitForCaptured);
  // once the child is reaped, all it wrote.
  std::string captured() const;
  // Waits until `done` holds for the captured text (asked again as each
  // piece comes); false when the deadline passes or the stream ends first.
  bool waitForCaptured(const std::function<bool(std::string_view)>& done, Clock::time_point deadline) const;
  // The same, until the text holds `needle`.
  bool waitForCaptured(std::string_view needle, Clock::time_point deadline) const;

  // The child's own peak resident memory so far (VmHWM), in KiB; 0 when it
  // cannot be read (after the end, say).
  long peakRssKb() const;

  // Sends `sig` to the child; false once it has been reaped.
  bool signal(int sig) const;

  // Waits for the end until `deadline`, leaving the child alone when it
  // passes (nullopt). Once reaped, the same answer every time.
  std::optional<ExitInfo> tryWait(Clock::time_point deadline);
  bool running() { return !tryWait(Clock::now()); }
  // Closes standard input and reaps the child; kills it first when
  // `deadline` passes.
  ExitInfo wait(Clock::time_point deadline);
  // Asks the child to stop (SIGTERM), then as wait().
  ExitInfo stop(Clock::time_point deadline);

 private:
  struct Capturer;
  Process() = default;
  bool waitReadable(int fd, Clock::time_point deadline);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  std::optional<ExitInfo> exit_;
  std::unique_ptr<Capturer> capturer_;
};

// The first executable `name` on PATH (/usr/bin:/bin when unset), or "".
std::string findProgram(const char* name);

}  // namespace deskrelay::testing

#endif  // DESKRELAY_TESTS_SUPPORT_PROCESS_H_
