// The stdio message loop: line reading, whole writes, SIGPIPE.
#include "protocol/loop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "protocol/dispatcher.h"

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

bool LineReader::appendLong(const char* p, size_t n) {
  try {
    long_.append(p, n);
    return true;
  } catch (const std::bad_alloc&) {
    std::string().swap(long_);  // give the memory back for the lines after it
    return false;
  }
}

bool LineReader::hasBufferedLine() {
  if (!nextLf_) {
    nextLf_ = static_cast<const char*>(std::memchr(buf_ + begin_, '\n', end_ - begin_));
  }
  return nextLf_ != nullptr;
}

bool LineReader::next(std::string_view& line) {
  if (longOut_) {
    // A huge line's buffer is not kept for the short ones after it.
    if (long_.capacity() > 16 * kReadBufferSize) {
      std::string().swap(long_);
    } else {
      long_.clear();
    }
    longOut_ = false;
  }
  while (true) {
    const char* start = buf_ + begin_;
    const char* lf = nextLf_ ? nextLf_
                             : static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    nextLf_ = nullptr;
    if (lf) {
      size_t len = static_cast<size_t>(lf - start) + 1;
      begin_ += len;
      if (skipping_) {
        skipping_ = false;  // the end of the line that could not be held
        continue;
      }
      if (long_.empty()) {
        line = std::string_view(start, len);
        return true;
      }
      if (!appendLong(start, len)) continue;
      line = long_;
      longOut_ = true;
      return true;
    }
    // No line feed in the buffer: keep what is there and read more.
    if (skipping_) {
      begin_ = end_ = 0;
    } else if (!long_.empty() || end_ - begin_ == kReadBufferSize) {
      if (!appendLong(start, end_ - begin_)) skipping_ = true;
      begin_ = end_ = 0;
    } else if (begin_ > 0) {
      std::memmove(buf_, start, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (!fill()) {
      long_.clear();
      skipping_ = false;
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

void BatchedOutput::writeLine(std::string_view line) {
  if (pending_.size() + line.size() > kBatchBytes) flush();
  if (line.size() >= kBatchBytes) {
    writeAll(fd_, line);
    return;
  }
  if (pending_.capacity() < kBatchBytes) pending_.reserve(kBatchBytes);
  pending_.append(line);
}

void BatchedOutput::flush() {
  if (pending_.empty()) return;
  writeAll(fd_, pending_);
  pending_.clear();
}

void runLoop(int inFd, int outFd, const json::Data& catalogue, const ToolRunner& run) {
  LineReader reader(inFd);
  BatchedOutput out(outFd);
  const Dispatcher dispatcher(lineOffer(), catalogue);
  std::string_view line;
  while (reader.next(line)) {
    try {
      handleLine(line, dispatcher, run, out);
    } catch (const std::bad_alloc&) {
      // Out of memory reading or answering this line: it goes unanswered,
      // like any line that cannot be read, and its memory is already freed.
    }
    if (!reader.hasBufferedLine()) out.flush();
  }
  out.flush();
}

}  // namespace deskrelay::protocol
