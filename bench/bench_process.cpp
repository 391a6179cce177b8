// posix_spawn rather than fork, so that timing a fresh process measures the
// child's start-up and not the copying of the driver's address space.
#include "bench/bench_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

// Starts a child with pipes on its standard input and output, lets the caller write to it and read
// from it under a deadline, and reaps it. Process::start hands the parent's pipe ends and the pid
// to a Process, which gives them up in wait or in its destructor. readLine and read share
// pending_, so bytes that arrive behind a line feed are kept for the next call. wait closes the
// input but does not drain the output, so a child with much left to print has to be read first.
extern char** environ;

namespace deskrelay::bench {
namespace {

std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv;
  }
  // Entries of extra come second and replace the inherited ones, and the map leaves one entry per
  // name: PATH=/a from the driver and PATH=/b in extra give just PATH=/b.
  for (const auto& kv : extra) vars[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> out;
  for (auto& [name, kv] : vars) out.push_back(kv);
  return out;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged until
// the spawn; the null ends the list as exec expects.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cast drops the fraction, so 0.4 ms left would give 0 and make poll spin; adding 1 makes it
  // wait 1 ms instead.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string* err) {
  int inP[2], outP[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies that adddup2 makes
  // on 0 and 1 lose the flag and survive.
  if (pipe2(inP, O_CLOEXEC) != 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  if (pipe2(outP, O_CLOEXEC) != 0) {
    *err = std::strerror(errno);
    close(inP[0]);
    close(inP[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
  std::vector<std::string> a = argv;
  std::vector<std::string> e = mergedEnv(env);
  auto av = cstrs(a);
  auto ev = cstrs(e);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  close(inP[0]);
  // While the parent held this write end, reading the output would never come to an end, even
  // after the child exits.
  close(outP[1]);
  if (rc != 0) {
    *err = "cannot start " + argv[0] + ": " + std::strerror(rc);
    close(inP[1]);
    close(outP[0]);
    return nullptr;
  }
  std::unique_ptr<Process> p(new Process);
  p->pid_ = pid;
  p->in_ = inP[1];
  p->out_ = outP[0];
  return p;
}

Process::~Process() {
  closeStdin();
  // wait sets pid_ to -1 after reaping, so a pid the system may have given to another process is
  // not killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool Process::writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(in_, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Process::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Process::waitReadable(Clock::time_point deadline) {
  for (;;) {
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, msUntil(deadline));
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (Clock::now() >= deadline) return false;
  }
}

ssize_t Process::read(char* buf, size_t n, Clock::time_point deadline) {
  if (!pending_.empty()) {
    size_t k = std::min(n, pending_.size());
    std::memcpy(buf, pending_.data(), k);
    pending_.erase(0, k);
    return static_cast<ssize_t>(k);
  }
  for (;;) {
    if (!waitReadable(deadline)) return -1;
    ssize_t r = ::read(out_, buf, n);
    if (r >= 0) return r;
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

bool Process::readLine(std::string& line, Clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line.assign(pending_, 0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (!waitReadable(deadline)) return false;
    ssize_t r = ::read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // An unfinished last line stays in pending_, where read can still fetch it.
    if (r <= 0) return false;
    pending_.append(buf, static_cast<size_t>(r));
  }
}

long Process::peakRssKb() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

bool Process::signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

ExitInfo Process::wait(Clock::time_point deadline) {
  closeStdin();
  ExitInfo info;
  int status = 0;
  rusage ru{};
  // A pidfd turns "the child ended" into a pollable event, so the time of
  // the exit is seen at once rather than at the next tick of a sleep loop.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    pid_t r = wait4(pid_, &status, WNOHANG, &ru);
    // With WNOHANG, wait4 returns 0 while the child runs, and the loop goes on to the deadline
    // check.
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return info;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &ru);
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      // The result of poll is not needed: whatever woke it, the next wait4 decides.
      poll(&p, 1, msUntil(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (pidfd >= 0) close(pidfd);
  pid_ = -1;
  if (WIFEXITED(status)) info.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) info.signal = WTERMSIG(status);
  info.maxRssKb = ru.ru_maxrss;
  return info;
}

}  // namespace deskrelay::bench
