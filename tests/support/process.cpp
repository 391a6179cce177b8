// posix_spawn rather than fork, so that timing a fresh process measures the
// child's start-up and not the copying of the caller's address space.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace deskrelay::testing {
namespace {

// The caller's environment with `extra` laid over it. Entries are keyed by name, so the last one
// for a name wins; "NAME=" or a bare "NAME" removes the variable. {"A=1", "A="} leaves A unset.
std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : extra) {
    auto eq = kv.find('=');
    std::string name = kv.substr(0, eq);
    if (eq == std::string::npos || eq + 1 == kv.size()) {
      vars.erase(name);
    } else {
      vars[name] = kv;
    }
  }
  std::vector<std::string> out;
  for (auto& [name, kv] : vars) out.push_back(kv);
  return out;
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged until the spawn
// is done. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Milliseconds to `deadline` for poll(), rounded up so that a wait never
// ends just before it; 0 once it has passed.
int msUntil(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  // With 0.4 ms left the cast gives 0, which would make poll() return at once and the caller spin;
  // adding 1 avoids that.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
  // poll() takes an int, so a far deadline such as time_point::max() is capped. Callers loop and
  // ask again.
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Marks it closed, so a second call does nothing and cannot close an unrelated descriptor that
  // got the same number.
  fd = -1;
}

// The file actions that put one stream of the child in place; `pipeEnd` is
// the child's end of a pipe, for Pipe and Capture.
void place(posix_spawn_file_actions_t& fa, const Stream& s, int target, int pipeEnd) {
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  switch (s.kind) {
    case Stream::Pipe:
    // dup2 gives the child a copy without close-on-exec, while the pipe's original descriptors
    // vanish when the program starts.
    case Stream::Capture: posix_spawn_file_actions_adddup2(&fa, pipeEnd, target); break;
    case Stream::File: posix_spawn_file_actions_addopen(&fa, target, s.path.c_str(), create, 0600); break;
    case Stream::Null:
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stream::Inherit: break;
  }
}

bool wantsPipe(const Stream& s) { return s.kind == Stream::Pipe || s.kind == Stream::Capture; }

}  // namespace

// Drains a pipe into memory until its end, or until told to stop (then it
// takes what is already there and ends).
struct Process::Capturer {
  explicit Capturer(int fd) : fd_(fd), stop_(eventfd(0, EFD_CLOEXEC)) {
    // Started in the body, when the mutex, the condition variable and the text it uses already
    // exist.
    thread_ = std::thread([this] { run(); });
  }
  ~Capturer() {
    const uint64_t one = 1;
    if (stop_ >= 0 && ::write(stop_, &one, sizeof one) < 0) {
      // Without the wake-up the thread still ends at the pipe's end.
    }
    // The thread still polls both descriptors, so they may be closed just after it has ended.
    thread_.join();
    closeFd(fd_);
    closeFd(stop_);
  }

  void run() {
    char buf[16384];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      // Without an eventfd just the pipe is polled; the second entry's revents then stays 0 and
      // the stop branch is never taken.
      const int r = poll(fds, stop_ >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (fds[1].revents != 0) {
        // Nonblocking from here on, so that the drain ends once the pipe is empty, even if some
        // process still holds the other end open.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        while (take(buf, sizeof buf)) {
        }
        break;
      }
      if (!take(buf, sizeof buf)) break;
    }
    // Set under the lock, so that a waiter between its check and its sleep cannot miss the
    // wake-up.
    std::lock_guard lock(m_);
    ended_ = true;
    cv_.notify_all();
  }
  // One read into the text; false at the end (or nothing more to take).
  bool take(char* buf, size_t n) {
    ssize_t got;
    do {
      got = ::read(fd_, buf, n);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    std::lock_guard lock(m_);
    text_.append(buf, static_cast<size_t>(got));
    cv_.notify_all();
    return true;
  }
  std::string text() const {
    std::lock_guard lock(m_);
    return text_;
  }
  // Also wakes when the pipe ends, since no more text can come, and then judges what there is.
  // `done` runs with the lock held, so it must not call back into the capture.
  bool waitFor(const std::function<bool(std::string_view)>& done, Clock::time_point deadline) const {
    std::unique_lock lock(m_);
    cv_.wait_until(lock, deadline, [&] { return ended_ || done(text_); });
    return done(text_);
  }
  // Waits for the end of the pipe, which follows the child's own end unless
  // something it started still holds the pipe.
  void settle(Clock::time_point deadline) const {
    std::unique_lock lock(m_);
    cv_.wait_until(lock, deadline, [&] { return ended_; });
  }

  int fd_;
  int stop_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string* err) {
  return start(Spawn{argv, env}, err);
}

// Sets up the pipes, spawns the program and hands the parent's ends to the new Process. Each
// failure returns null, leaves no descriptor of its own open and writes the reason to `err`, which
// therefore must not be null.
std::unique_ptr<Process> Process::start(const Spawn& launch, std::string* err) {
  if (launch.argv.empty()) {
    *err = "nothing to start";
    return nullptr;
  }
  // [0] the parent's end, [1] the child's; -1 where there is no pipe.
  int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&inP[0], &inP[1], &outP[0], &outP[1], &errP[0], &errP[1]}) closeFd(*fd);
  };
  auto makePipe = [&](int (&p)[2], bool childReads) {
    int fds[2];
    // Close-on-exec on both ends keeps the child from inheriting the parent's side. A child that
    // held the writing end of its own input would never see that input end.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // pipe2 puts the reading end first, so for standard input the parent takes fds[1] and the
    // child fds[0]; for output it is the other way round.
    p[0] = childReads ? fds[1] : fds[0];
    p[1] = childReads ? fds[0] : fds[1];
    return true;
  };
  if ((launch.in.kind == Stream::Pipe && !makePipe(inP, true)) || (wantsPipe(launch.out) && !makePipe(outP, false)) ||
      (wantsPipe(launch.err) && !makePipe(errP, false))) {
    *err = std::string("pipe: ") + std::strerror(errno);
    closeAll();
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Any kind but Pipe becomes /dev/null for standard input, so the child never reads from the
  // caller's terminal.
  place(fa, launch.in.kind == Stream::Pipe ? launch.in : Stream::null(), 0, inP[1]);
  place(fa, launch.out, 1, outP[1]);
  place(fa, launch.err, 2, errP[1]);
  std::vector<std::string> a = launch.argv;
  std::vector<std::string> e = mergedEnv(launch.env);
  auto av = cstrs(a);
  auto ev = cstrs(e);
  pid_t pid = -1;
  // Does not search PATH, so argv[0] has to be a path; findProgram() can supply one. Errors come
  // back as the return value and not in errno.
  const int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copies of the child's ends; otherwise the output pipes would stay
  // open after the child's end and a reader would never see theirs.
  closeFd(inP[1]);
  closeFd(outP[1]);
  closeFd(errP[1]);
  if (rc != 0) {
    *err = "cannot start " + launch.argv[0] + ": " + std::strerror(rc);
    closeAll();
    return nullptr;
  }
  std::unique_ptr<Process> p(new Process);
  p->pid_ = pid;
  // By number: glibc 2.36's <sys/pidfd.h> declares pidfd_open for C only.
  p->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  p->in_ = inP[0];
  p->out_ = outP[0];
  if (launch.err.kind == Stream::Capture) {
    // The Capturer owns this descriptor and closes it, so it is not stored in err_ as well.
    p->capturer_ = std::make_unique<Capturer>(errP[0]);
  } else {
    p->err_ = errP[0];
  }
  return p;
}

Process::~Process() {
  closeStdin();
  if (!exit_) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    tryWait(Clock::time_point::max());
  }
  // Comes after the child's end, so the thread is stopped when nothing more is expected from the
  // child.
  capturer_.reset();
  closeFd(out_);
  closeFd(err_);
  closeFd(pidfd_);
}

// Blocks while the pipe is full, and goes on with the rest after a short write. False means that a
// write failed, and part of the text may have gone out before.
bool Process::writeAll(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(in_, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Process::closeStdin() { closeFd(in_); }

void Process::closeStdout() {
  closeFd(out_);
  // Bytes that readLine() took in ahead go too, so later reads report the end at once.
  pending_.clear();
}

bool Process::waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, msUntil(deadline));
    // A hang-up or an error counts as readable too: the read that follows returns at once and
    // tells which it was.
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || Clock::now() >= deadline) return false;
  }
}

ssize_t Process::read(char* buf, size_t n, Clock::time_point deadline) {
  // readLine() may have read past its line. Those bytes come first, so the two calls can be mixed
  // without loss or reordering.
  if (!pending_.empty()) {
    const size_t k = std::min(n, pending_.size());
    std::memcpy(buf, pending_.data(), k);
    pending_.erase(0, k);
    return static_cast<ssize_t>(k);
  }
  // 0 stands for the end of the output, or a closed or failing pipe, and -1 for a deadline that
  // has passed.
  if (out_ < 0) return 0;
  for (;;) {
    if (!waitReadable(out_, deadline)) return -1;
    const ssize_t r = ::read(out_, buf, n);
    if (r >= 0) return r;
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

// On a timeout the unfinished line stays in pending_ and a later call carries on with it. A last
// line without '\n' is not returned as a line.
bool Process::readLine(std::string& line, Clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line.assign(pending_, 0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0 || !waitReadable(out_, deadline)) return false;
    const ssize_t r = ::read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    pending_.append(buf, static_cast<size_t>(r));
  }
}

std::string Process::captured() const { return capturer_ ? capturer_->text() : std::string(); }

bool Process::waitForCaptured(const std::function<bool(std::string_view)>& done,
                              Clock::time_point deadline) const {
  // False at once when standard error is not being captured.
  return capturer_ && capturer_->waitFor(done, deadline);
}

bool Process::waitForCaptured(std::string_view needle, Clock::time_point deadline) const {
  return waitForCaptured([needle](std::string_view text) { return text.find(needle) != std::string_view::npos; },
                         deadline);
}

long Process::peakRssKb() const {
  // After the child has been collected its number may belong to another process; the peak is then
  // in the ExitInfo.
  if (exit_) return 0;
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(f, line);) {
    // VmHWM is the peak resident size in kB. The 6 skips the label, and strtol skips the blanks
    // after it.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The exit_ check keeps a signal from reaching a stranger that has been given the number of a
// collected child.
bool Process::signal(int sig) const { return !exit_ && ::kill(pid_, sig) == 0; }

// Waits without losing the child: past the deadline it returns nullopt and can be called again.
// The exit is collected once and kept, so later calls return the same answer. At least one check
// is made, even with a deadline already past.
std::optional<ExitInfo> Process::tryWait(Clock::time_point deadline) {
  while (!exit_) {
    int status = 0;
    rusage ru{};
    // wait4 has no timeout, so it just looks, and the pause until the next look is made below. It
    // also reports the child's peak memory.
    const pid_t r = wait4(pid_, &status, WNOHANG, &ru);
    if (r < 0 && errno == EINTR) continue;
    // A failure such as "no such child" counts as ended too, with neither code nor signal filled
    // in; otherwise the loop would never finish.
    if (r == pid_ || r < 0) {
      ExitInfo info;
      if (r == pid_ && WIFEXITED(status)) info.code = WEXITSTATUS(status);
      if (r == pid_ && WIFSIGNALED(status)) info.signal = WTERMSIG(status);
      info.maxRssKb = ru.ru_maxrss;
      exit_ = info;
      // Whatever it wrote before the end is in the capture from now on.
      if (capturer_) capturer_->settle(Clock::now() + std::chrono::seconds(10));
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      // A pidfd becomes readable when its process ends, so this wakes at the exit or at the
      // deadline.
      poll(&p, 1, msUntil(deadline));
    } else {
      // No pidfd (an old kernel): a short pause paces the bounded poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return exit_;
}

ExitInfo Process::wait(Clock::time_point deadline) {
  // A program that reads its input to the end can finish only once that input is closed.
  closeStdin();
  if (auto e = tryWait(deadline)) return *e;
  ::kill(pid_, SIGKILL);
  // With no deadline in reach, tryWait() returns only after the exit is known, so there is always
  // a value to take.
  return *tryWait(Clock::time_point::max());
}

ExitInfo Process::stop(Clock::time_point deadline) {
  // A child that ignores SIGTERM is still killed by wait() once the deadline passes.
  signal(SIGTERM);
  return wait(deadline);
}

std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  // Falls back to the usual directories when PATH is unset. Empty entries, which a shell would
  // take as the current directory, are skipped below.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string p = dir + "/" + name;
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace deskrelay::testing
