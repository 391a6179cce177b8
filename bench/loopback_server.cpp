// The answer is mapped, not read, and handed to the socket in large slices
// with a Content-Length, so the server adds as little as possible to what
// the client under test spends.
#include "bench/loopback_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sim/answer_envelope.h"

namespace deskrelay::bench {
namespace {

constexpr size_t kSlice = 4 << 20;

// The simulator's login answer, with a fixed token.
std::string loginAnswer() {
  std::string a(sim::answer::kOpen);
  a += sim::answer::kLoginOpen;
  a += "bench-token-5f1c0a";
  a += sim::answer::kLoginClose;
  a += sim::answer::kClose;
  return a;
}

// Loops because a pipe may take only part of the line in one write. An interrupted write is
// retried; another error ends the loop quietly, and the reader then sees a short or missing line.
void say(int fd, const std::string& line) {
  std::string_view s = line;
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads byte by byte so that nothing after the newline is taken from the pipe. End of file or an
// error returns what has arrived so far, which is an empty string if the peer closed without
// writing.
std::string hear(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// The server process: reports "port size" (or "0 reason"), serves until
// the control pipe closes, then reports "logins queries".
[[noreturn]] void serve(const std::string& path, int control, int report) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // An empty file is refused here because mmap rejects a zero length. The leading 0 takes the
  // place of the port, which start() reads as failure, showing the text after the first space.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    say(report, "0 cannot open " + path + "\n");
    // _exit skips the atexit handlers and stdio buffers that the fork copied from the driver.
    _exit(1);
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // MAP_POPULATE brings the pages in before the port is reported, so the first query does not pay
  // for the faults. The mapping stays valid after fd is closed.
  void* m = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  close(fd);
  if (m == MAP_FAILED) {
    say(report, "0 cannot map " + path + "\n");
    _exit(1);
  }
  const char* data = static_cast<const char*>(m);
  // Atomic because httplib runs handlers on its worker threads.
  std::atomic<uint64_t> logins{0}, queries{0};
  const std::string login = loginAnswer();

  httplib::Server server;
  // A consumer that pauses between reads must not be cut off mid-answer.
  server.set_write_timeout(120, 0);
  server.set_read_timeout(30, 0);
  server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("<urn:login") != std::string::npos) {
      logins.fetch_add(1);
      res.set_header("Set-Cookie", "PHPSESSID=benchsession01; path=/; HttpOnly");
      res.set_content(login, "text/xml; charset=utf-8");
      return;
    }
    queries.fetch_add(1);
    // The provider runs after this handler has returned, so it captures the pointer by value.
    // httplib calls it again with an advanced offset until size bytes are sent: 10 MiB takes at
    // least three calls.
    res.set_content_provider(size, "text/xml; charset=utf-8",
                             [data](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(data + offset, std::min(length, kSlice));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    say(report, "0 cannot bind a port on 127.0.0.1\n");
    _exit(1);
  }
  // listen_after_bind blocks, and this thread has to wait on the control pipe.
  std::thread listener([&] { server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  say(report, std::to_string(port) + " " + std::to_string(size) + "\n");
  hear(control);  // returns when the driver closes its end
  server.stop();
  listener.join();
  say(report, std::to_string(logins.load()) + " " + std::to_string(queries.load()) + "\n");
  _exit(0);
}

}  // namespace

std::unique_ptr<LoopbackServer> LoopbackServer::start(const std::string& answerPath,
                                                      std::string* err) {
  int ctl[2], rep[2];
  if (pipe2(ctl, O_CLOEXEC) != 0 || pipe2(rep, O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::fflush(nullptr);  // the child must not repeat buffered output
  pid_t pid = fork();
  if (pid < 0) {
    *err = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // If the child kept its copy of ctl[1], its read of the control pipe would never see end of
    // file.
    close(ctl[1]);
    close(rep[0]);
    serve(answerPath, ctl[0], rep[1]);
  }
  close(ctl[0]);
  // With this copy open, hear() below would block forever if the child died before reporting.
  close(rep[1]);
  std::unique_ptr<LoopbackServer> s(new LoopbackServer);
  s->pid_ = pid;
  s->control_ = ctl[1];
  s->report_ = rep[0];
  const std::string first = hear(s->report_);
  s->port_ = std::atoi(first.c_str());
  if (s->port_ <= 0) {
    auto sp = first.find(' ');
    *err = sp == std::string::npos ? "the loopback server did not start" : first.substr(sp + 1);
    // Destroying s here kills and reaps the child and closes both pipe ends.
    return nullptr;
  }
  s->size_ = std::strtoull(first.c_str() + first.find(' ') + 1, nullptr, 10);
  return s;
}

// Closing the control pipe must come before the read, since the server sends its counts only after
// that. Setting pid_ to -1 makes a second call return zeros and leaves the destructor nothing to
// kill.
LoopbackServer::Counts LoopbackServer::stop() {
  Counts c;
  if (pid_ <= 0) return c;
  close(control_);
  control_ = -1;
  const std::string last = hear(report_);
  char* end = nullptr;
  c.logins = std::strtoull(last.c_str(), &end, 10);
  // end is where the first number stopped, so "1 5" gives 1 login and 5 queries; an empty line
  // gives 0 for both.
  c.queries = std::strtoull(end, nullptr, 10);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  close(report_);
  report_ = -1;
  return c;
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (control_ >= 0) close(control_);
  if (report_ >= 0) close(report_);
}

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/ws/services/General/WSGeneral.php";
}

}  // namespace deskrelay::bench
