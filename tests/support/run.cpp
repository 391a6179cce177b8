/*
 * Runs a child to its end with one poll loop that feeds standard input and drains both outputs
 * together, so that neither side blocks for good on a full pipe. runMeasured does the work over a
 * Process and closes standard input once the whole input is written and the expected lines are
 * back; runProcess is the same run with no lines to wait for. After the loop the child is reaped
 * within what is left of the same limit.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/process.h"

namespace deskrelay::testing {

Measured runMeasured(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit,
                     size_t expectLines) {
  Measured run;
  const auto started = Clock::now();
  std::string why;
  auto p = Process::start({argv, env, Stream::pipe(), Stream::pipe(), Stream::pipe()}, &why);
  if (!p) {
    run.r.err = why;
    return run;
  }
  fcntl(p->stdinFd(), F_SETFL, O_NONBLOCK);
  // Our ends, -1 once done with; the process closes them at the end.
  int inFd = p->stdinFd(), outFd = p->stdoutFd(), errFd = p->stderrFd();
  size_t written = 0, answers = 0;
  const auto deadline = started + limit;
  char buf[1 << 16];
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      run.r.timedOut = true;
      p->signal(SIGKILL);
      break;
    }
    // With expectLines 2, the second line feed on standard output opens this branch while the
    // child still waits for more input, so its peak can still be read. Closing first could let it
    // exit, and the figure would be 0.
    if (inFd >= 0 && written >= input.size() && answers >= expectLines) {
      run.maxRssKb = p->peakRssKb();
      p->closeStdin();
      inFd = -1;
    }
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0 && written < input.size()) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      if (fd == inFd) {
        const ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write counts as the whole input written: the pipe is no longer polled, but the
        // output is still drained. EAGAIN leaves `written` as it is for the next round.
        if (w < 0 && errno != EAGAIN) written = input.size();
      } else {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
          (fd == outFd ? run.r.out : run.r.err).append(buf, static_cast<size_t>(got));
          if (fd == outFd) answers += static_cast<size_t>(std::count(buf, buf + got, '\n'));
        } else if (got == 0 || errno != EINTR) {
          (fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  // Output closed is not the end: a child that lingers past the limit is
  // killed as one that kept writing would be.
  auto ended = p->tryWait(deadline);
  if (!ended) {
    run.r.timedOut = true;
    // A deadline of now kills whatever still runs; this also reaps a child the loop has just
    // killed but that was not yet gone in tryWait.
    ended = p->wait(Clock::now());
  }
  const ExitInfo e = *ended;
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.r.exitCode = e.code;
  run.r.signal = e.signal;
  return run;
}

RunResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  return runMeasured(argv, input, env, limit, 0).r;
}

std::string deskrelayBinary() { return std::string(DESKRELAY_BINARY_DIR) + "/deskrelay"; }
std::string simulatorBinary() { return std::string(DESKRELAY_BINARY_DIR) + "/sim/helpdesk-sim"; }

}  // namespace deskrelay::testing
