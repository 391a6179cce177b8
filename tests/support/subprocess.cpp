/*
 * Starts programs with posix_spawn, wired to pipes or to files, under the current environment with
 * the caller's entries laid over it. runMeasured feeds and drains a child in one poll loop and
 * reaps it; Child keeps one alive for a line-by-line exchange and ends it in its destructor;
 * spawnToFiles only hands back the pid, so its caller must reap. A failed start throws on the pipe
 * paths and gives -1 from spawnToFiles. After a spawn the parent closes its copies of the child's
 * pipe ends, or it would never see the end of output.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace deskrelay::testing {
namespace {

// The map holds one entry per name, so `extra` replaces what was inherited and the later of two
// equal names wins. With HOME=/root and LANG=C inherited, {"HOME=/tmp", "LANG="} leaves HOME=/tmp
// and no LANG. An entry without "=" removes its name too.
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
  for (auto& [k, v] : vars) out.push_back(v);
  return out;
}

// The pointers reach into the strings of `v`, which must therefore outlive the result unchanged;
// the null marks the end of the list for exec.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          int stdinFd, int stdoutFd, int stderrFd, const std::vector<int>& closeFds) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 stay open across exec, while the callers' O_CLOEXEC originals close by
  // themselves, so `closeFds` can be empty.
  posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
  for (int fd : closeFds) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> a = argv;
  std::vector<std::string> e = mergedEnv(env);
  auto av = cstrs(a);
  auto ev = cstrs(e);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

// An empty path sends that stream to /dev/null. Each stream is opened separately with its own
// offset, so one path given for both would have them write over each other.
int spawnToFiles(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&fa, 1, outPath.empty() ? "/dev/null" : outPath.c_str(), create, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.empty() ? "/dev/null" : errPath.c_str(), create, 0600);
  std::vector<std::string> a = argv;
  std::vector<std::string> e = mergedEnv(env);
  auto av = cstrs(a);
  auto ev = cstrs(e);
  pid_t pid = -1;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

namespace {

// The peak resident memory of a live process, in KB (0 if unknown).
long peakRssKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    // The blank in the format matches any run of tabs and spaces, so "VmHWM:\t    5120 kB" gives
    // 5120. A child that has exited but is not reaped has no such line, and the result stays 0.
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

}  // namespace

Measured runMeasured(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit,
                     size_t expectLines) {
  int inP[2], outP[2], errP[2];
  // Close-on-exec keeps our ends out of the child: holding its own copy of inP[1], it would never
  // see the end of its input.
  if (pipe2(inP, O_CLOEXEC) || pipe2(outP, O_CLOEXEC) || pipe2(errP, O_CLOEXEC))
    throw std::runtime_error("pipe");
  const auto started = std::chrono::steady_clock::now();
  const int pid = spawn(argv, env, inP[0], outP[1], errP[1], {});
  close(inP[0]);
  close(outP[1]);
  close(errP[1]);

  Measured run;
  int inFd = inP[1], outFd = outP[0], errFd = errP[0];
  // A blocking write of a large input could wait on a child that is itself blocked writing output
  // nobody drains.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  size_t written = 0, answers = 0;
  const auto deadline = started + limit;
  char buf[1 << 16];
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // With expectLines 0 the input closes as soon as it is written; with 3, only after the third
    // line feed. The peak is read before the close, since the child may exit at the end of its
    // input.
    if (inFd >= 0 && written >= input.size() && answers >= expectLines) {
      run.maxRssKb = peakRssKb(pid);
      close(inFd);
      inFd = -1;
    }
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0 && written < input.size()) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    // After EINTR each revents is still the 0 set above, so the loop below does nothing and the
    // deadline is checked again.
    if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      if (fd == inFd) {
        const ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
      } else {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
          (fd == outFd ? run.r.out : run.r.err).append(buf, static_cast<size_t>(got));
          if (fd == outFd) answers += static_cast<size_t>(std::count(buf, buf + got, '\n'));
        } else if (got == 0 || errno != EINTR) {
          close(fd);
          (fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  // Standard input may still be open here; closing it before the wait lets a child that is still
  // reading come to its end.
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // An exit leaves signal at 0; a child ended by SIGKILL gets signal 9 and keeps exitCode -1.
  if (WIFEXITED(status)) run.r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.r.signal = WTERMSIG(status);
  return run;
}

RunResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  return runMeasured(argv, input, env, limit, 0).r;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int inP[2], outP[2];
  if (pipe2(inP, O_CLOEXEC) || pipe2(outP, O_CLOEXEC)) throw std::runtime_error("pipe");
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn(argv, env, inP[0], outP[1], devnull, {});
  close(devnull);
  close(inP[0]);
  close(outP[1]);
  in_ = inP[1];
  out_ = outP[0];
}

// The output pipe stays open until the child is reaped, so what it writes while stopping does not
// meet a pipe with no reader.
Child::~Child() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
}

std::string Child::readLine(std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("child gave no line in time");
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // One byte at a time, so nothing beyond the line feed leaves the pipe and the next call starts
    // at the next line without a buffer kept in between.
    char c;
    ssize_t got = read(out_, &c, 1);
    if (got <= 0) throw std::runtime_error("child closed its output");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::string deskrelayBinary() { return std::string(DESKRELAY_BINARY_DIR) + "/deskrelay"; }
std::string simulatorBinary() { return std::string(DESKRELAY_BINARY_DIR) + "/sim/helpdesk-sim"; }

}  // namespace deskrelay::testing
