// The stdio message loop: line reading, whole writes, SIGPIPE.
#include "protocol/loop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace deskrelay::protocol {

namespace {

void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void dieOfSigpipe() {
  defaultSigpipe();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // only if the signal could not end us
}

}  // namespace

void defaultSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

bool LineReader::fill() {
  while (true) {
    ssize_t n = read(fd_, buf_ + end_, kReadBufferSize - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(fd_, POLLIN);
      continue;
    }
    return false;
  }
}

bool LineReader::next(std::string_view& line) {
  if (longOut_) {
    long_.clear();
    longOut_ = false;
  }
  while (true) {
    const char* start = buf_ + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf) {
      size_t len = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
      begin_ += len;
      if (long_.empty()) {
        line = std::string_view(start, len);
      } else {
        long_.append(start, len);
        line = long_;
        longOut_ = true;
      }
      return true;
    }
    // No line feed in the buffer: keep what is there and read more.
    if (!long_.empty() || end_ - begin_ == kReadBufferSize) {
      long_.append(start, end_ - begin_);
      begin_ = end_ = 0;
    } else if (begin_ > 0) {
      std::memmove(buf_, start, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (!fill()) {
      long_.clear();
      begin_ = end_ = 0;
      return false;
    }
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(fd, POLLOUT);
      continue;
    }
    if (errno == EPIPE) dieOfSigpipe();
    return false;
  }
  return true;
}

void runLoop(int inFd, int outFd, const Registry& registry, helpdesk::Connector& connector) {
  LineReader reader(inFd);
  FdOutput out(outFd);
  std::string_view line;
  while (reader.next(line)) handleLine(line, registry, connector, out);
}

}  // namespace deskrelay::protocol
