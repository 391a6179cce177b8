// Hostile clients against a running deskrelay --http, measured (bench/http_hostile
// starts the server and the simulator, then runs this):
//   1. resident memory before and after rounds of parallel floods, each a
//      POST /mcp head of ~4 MiB of tiny headers;
//   2. /healthz and get_chamado latency from a fresh connection while idle
//      and byte-a-second connections are held (re-opened when the server
//      drops them, so the count stays up), against the same without them.
// The attack connections come from many 127.0.0.0/8 addresses, at most 50
// on one, so that a limit per client address does not refuse the measured
// calls, which come from 127.0.0.1. Prints readable lines and, for the
// script, "METRIC name value". The bearer token comes in HOSTILE_TOKEN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMiB = 1024 * 1024;
// sourceFor divides a connection's index by this, so indexes 0 to 49 end in .1 and 50 to 99 in .2;
// the default 2000 idle connections spread over 40 addresses.
constexpr size_t kPerAddress = 50;

// port, pid and token have no usable default, and parse refuses to run without them; the other
// fields keep these values unless a flag replaces them.
struct Config {
  int port = 0;
  int pid = 0;
  std::string token;
  int rounds = 4;
  int flooders = 24;
  size_t floodBytes = 4 * kMiB;
  size_t idle = 2000;
  size_t slow = 300;
  int seconds = 20;
  long rssCapMb = 4096;  // stop flooding past this: the machine is shared
};

void metric(const std::string& name, double value) { std::printf("METRIC %s %.6g\n", name.c_str(), value); }

// Reads one "Key:   123 kB" line of /proc/PID/status; strtol skips the padding and stops at the
// unit. The colon makes the key match whole. The result is 0 when the file can't be opened or has
// no such line, which floods and main take as the process being gone.
long statusKb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::strtol(line.c_str() + want.size(), nullptr, 10);
  }
  return 0;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

// 127.0.B.(1 + i / 50): many client addresses on loopback.
std::string sourceFor(int b, size_t i) { return "127.0." + std::to_string(b) + "." + std::to_string(1 + i / kPerAddress); }

// A non-blocking TCP connection to 127.0.0.1:port from `source`; -1 when it
// is not established within `limit`.
int connectFrom(int port, const std::string& source, milliseconds limit) {
  // Non-blocking, so that connect returns at once and poll can bound the wait. The descriptor
  // stays that way for the caller, and both exchange and the attack loop rely on EAGAIN instead of
  // blocking.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the attempt has ended, not that it succeeded; SO_ERROR tells a
    // refused connection from an established one. A poll result of 0 is the timeout.
    if (errno != EINPROGRESS || poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Stays at status 0 with an empty body unless a whole answer was parsed, so a cut-off or malformed
// one looks the same as none.
struct Answer {
  int status = 0;  // 0: none
  std::string body;
};

// Sends `bytes` on `fd` while reading, until one whole answer came, the
// server closed, or `limit` passed.
Answer exchange(int fd, const std::string& bytes, milliseconds limit) {
  Answer a;
  bhttp::response_parser<bhttp::string_body> parser;
  // Without eager the parser stops after the header, and the body would need further calls to put.
  parser.eager(true);
  std::string pending;
  size_t sent = 0;
  // Turns false on a hard send error, but reading goes on: a server may refuse a large head and
  // close before taking all of it, and its answer can still be waiting to be read.
  bool sending = true;
  const auto until = Clock::now() + limit;
  char buf[16384];
  while (Clock::now() < until && !parser.is_done()) {
    // POLLOUT is asked for only while bytes remain; an idle socket is nearly always writable, so
    // poll would otherwise return at once and the loop would spin.
    pollfd p{fd, static_cast<short>(POLLIN | (sending && sent < bytes.size() ? POLLOUT : 0)), 0};
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    // At least 1 ms, because a negative timeout would make poll wait without end. A timeout or an
    // interrupted poll goes back to the loop condition, which checks the deadline.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    if (p.revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
      // SIGPIPE would end the whole driver.
      const ssize_t n = send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 256 * 1024), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (errno != EAGAIN && errno != EINTR) sending = false;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
      boost::beast::error_code ec;
      // An answer with neither a length nor chunking ends when the connection closes, and put_eof
      // marks it done. One cut short of its declared length does not become done, so its status
      // stays 0.
      if (parser.is_header_done()) parser.put_eof(ec);
      break;
    }
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    // The parser may use only part of what has arrived; the rest stays in pending and is offered
    // again together with the next read. The break on zero used bytes keeps this loop from running
    // forever.
    while (!pending.empty() && !parser.is_done()) {
      boost::beast::error_code ec;
      const size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, used);
      if (ec == bhttp::error::need_more) break;
      if (ec) return a;
      if (used == 0) break;
    }
  }
  if (parser.is_done()) {
    a.status = static_cast<int>(parser.get().result_int());
    a.body = parser.get().body();
  }
  return a;
}

// These 42 bytes also serve held as the head its slow clients send. At one byte a second that
// takes about 42 seconds, longer than the default 20 second measurement.
std::string healthz() { return "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The ticket number in the body must match the heading that timed looks for in the answer.
// Content-Length is computed, so the body can be edited freely.
std::string call(const std::string& token) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_chamado","arguments":{"numero":"1081120"}}})";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each header line is 6 bytes, so the default 4 MiB holds about 699,000 of them. The closing blank
// line makes the head complete, and the spare 64 bytes cover the overshoot.
std::string flood(size_t bytes) {
  std::string s = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  s.reserve(bytes + 64);
  while (s.size() < bytes) s += "a: b\r\n";
  return s + "\r\n";
}

// --- latency ------------------------------------------------------------------------------

struct Samples {
  // Holds failed requests too, entered at the full call limit, so failures raise the percentiles
  // instead of dropping out of them.
  std::vector<double> ms;
  size_t failed = 0;
  // Picks the nearest rank from a sorted copy, without interpolating. With 100 samples, p 0.99
  // gives 98.01 + 0.5, cut to index 98, the second largest; p 0.5 gives index 50. No samples give
  // 0.
  double pct(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
  }
};

// Bounds the connect and the exchange separately, and is also the time recorded for a failed
// request.
constexpr milliseconds kCallLimit{10000};

// One request on a fresh connection; its time, or nullopt when it was not
// answered as it should be (a failure counts at the full limit).
std::optional<double> timed(const Config& c, bool isCall) {
  // The clock starts before the connect, so a delay in accepting connections counts as latency.
  const auto t0 = Clock::now();
  const int fd = connectFrom(c.port, "127.0.0.1", kCallLimit);
  if (fd < 0) return std::nullopt;
  const Answer a = exchange(fd, isCall ? call(c.token) : healthz(), kCallLimit);
  close(fd);
  // A tool that fails still answers with HTTP 200 and reports the error inside the result, so the
  // body has to be checked as well as the status.
  const bool ok = a.status == 200 && (isCall ? a.body.find("# Chamado #1081120") != std::string::npos &&
                                                   a.body.find("\"isError\":true") == std::string::npos
                                             : a.body == "ok");
  if (!ok) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Alternating /healthz and get_chamado for `seconds` (or `count` of each).
std::pair<Samples, Samples> measure(const Config& c, int seconds, size_t count) {
  Samples h, k;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  // The deadline is looked at only between pairs, so the two series stay equally long and a run
  // may overshoot by one pair of calls.
  while (Clock::now() < until && (h.ms.size() + h.failed < count || k.ms.size() + k.failed < count)) {
    for (int isCall = 0; isCall < 2; ++isCall) {
      Samples& s = isCall ? k : h;
      if (auto t = timed(c, isCall == 1)) s.ms.push_back(*t);
      else {
        ++s.failed;
        s.ms.push_back(static_cast<double>(kCallLimit.count()));
      }
    }
  }
  return {h, k};
}

void report(const std::string& name, const char* label, const Samples& s) {
  std::printf("  %-28s %5zu requests, %zu failed, p50 %.2f ms, p99 %.2f ms\n", label, s.ms.size(), s.failed,
              s.pct(0.5), s.pct(0.99));
  metric(name + "_n", static_cast<double>(s.ms.size()));
  metric(name + "_failed", static_cast<double>(s.failed));
  metric(name + "_p50_ms", s.pct(0.5));
  metric(name + "_p99_ms", s.pct(0.99));
}

// --- the phases ---------------------------------------------------------------------------

bool floods(const Config& c) {
  const std::string head = flood(c.floodBytes);
  const long base = statusKb(c.pid, "VmRSS");
  std::printf("floods: %d rounds of %d parallel POST /mcp heads of %.1f MiB of tiny headers\n", c.rounds,
              c.flooders, static_cast<double>(head.size()) / kMiB);
  std::printf("  baseline RSS %.1f MiB\n", mib(base));
  metric("flood_base_mb", mib(base));
  long worst = base, previous = base;
  int done = 0;
  for (int r = 1; r <= c.rounds; ++r) {
    // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
    // join. A thread that can't connect leaves its 0.
    std::vector<int> statuses(static_cast<size_t>(c.flooders));
    std::vector<std::thread> threads;
    for (int i = 0; i < c.flooders; ++i) {
      threads.emplace_back([&, i] {
        const int fd = connectFrom(c.port, "127.0.5." + std::to_string(1 + i), milliseconds(10000));
        if (fd < 0) return;
        statuses[static_cast<size_t>(i)] = exchange(fd, head, milliseconds(60000)).status;
        close(fd);
      });
    }
    for (auto& t : threads) t.join();
    // What the server gives back once the flood is over is what counts.
    std::this_thread::sleep_for(milliseconds(1000));
    const long rss = statusKb(c.pid, "VmRSS");
    worst = std::max(worst, rss);
    // Groups equal statuses in ascending order: 4 unanswered and 20 refused with 431 print as "
    // 4xnone 20x431".
    std::map<int, int> by;
    for (int s : statuses) ++by[s];
    std::string seen;
    for (auto [s, n] : by) seen += " " + std::to_string(n) + "x" + (s == 0 ? std::string("none") : std::to_string(s));
    std::printf("  round %d: RSS %.1f MiB (+%.1f); answers:%s\n", r, mib(rss), mib(rss - base), seen.c_str());
    metric("flood_round" + std::to_string(r) + "_mb", mib(rss));
    metric("flood_round" + std::to_string(r) + "_answered_431", by[431]);
    ++done;
    // Zero means that the process has exited; main then ends with 1 and skips the slow client
    // phase.
    if (rss == 0) {
      std::printf("  the server is gone\n");
      return false;
    }
    // Another round that grows as this one did would pass the cap.
    if (r < c.rounds && mib(rss + (rss - previous)) > static_cast<double>(c.rssCapMb)) {
      std::printf("  another such round would pass the cap of %ld MiB RSS: no further rounds\n", c.rssCapMb);
      break;
    }
    previous = rss;
  }
  metric("flood_rounds", done);
  metric("flood_growth_mb", mib(worst - base));
  // VmHWM is the kernel's own peak for the process, so it includes spikes during a flood that the
  // readings taken after each round miss.
  metric("flood_peak_mb", mib(statusKb(c.pid, "VmHWM")));
  return true;
}

// One held connection; sent counts the bytes of the head already delivered and starts again at 0
// when the slot is re-opened.
struct Held {
  int fd = -1;
  size_t sent = 0;
};

void held(const Config& c) {
  std::printf("slow clients: %zu idle and %zu byte-a-second connections held for %d s\n", c.idle, c.slow, c.seconds);
  // The calm figures must be taken before any connection is opened below; they end at 10 seconds
  // or about 100 requests of each kind, whichever comes first.
  auto [h0, k0] = measure(c, 10, 100);
  std::printf("  without them:\n");
  report("calm_healthz", "/healthz", h0);
  report("calm_call", "get_chamado", k0);

  const std::string head = healthz();
  std::vector<Held> idle(c.idle), slow(c.slow);
  size_t failedConnects = 0, reopened = 0;
  // The old descriptor is closed first, so re-opening does not add to the open files, and the
  // slot's index gives it the same source address again, which keeps the count per address within
  // the limit. Idle and slow clients use different values of b and so never share an address.
  auto open = [&](std::vector<Held>& v, size_t i, int b) {
    if (v[i].fd >= 0) close(v[i].fd);
    v[i] = Held{connectFrom(c.port, sourceFor(b, i), milliseconds(2000)), 0};
    if (v[i].fd < 0) ++failedConnects;
  };
  for (size_t i = 0; i < idle.size(); ++i) open(idle, i, 10);
  for (size_t i = 0; i < slow.size(); ++i) open(slow, i, 20);
  std::printf("  opened (%zu connects failed)\n", failedConnects);

  std::atomic<bool> stop{false};
  // Until the join this thread alone touches idle, slow and both counters, which are plain
  // variables; only stop is shared, and it is atomic.
  std::thread attack([&] {
    char buf[4096];
    auto nextByte = Clock::now();
    while (!stop.load()) {
      if (Clock::now() >= nextByte) {
        // Advances from the planned time, not from now, so a late pass is caught up and the
        // average stays at one byte a second.
        nextByte += std::chrono::seconds(1);
        for (auto& s : slow) {
          if (s.fd >= 0 && s.sent < head.size() && send(s.fd, &head[s.sent], 1, MSG_NOSIGNAL) == 1) ++s.sent;
        }
      }
      // Whatever the server closes is opened again at once.
      std::vector<pollfd> fds;
      // Idle entries come first, then slow ones, so that an index into fds maps back to its slot
      // below. poll ignores entries with a negative descriptor.
      for (auto& x : idle) fds.push_back({x.fd, POLLIN, 0});
      for (auto& x : slow) fds.push_back({x.fd, POLLIN, 0});
      // The 100 ms timeout lets the loop notice stop and the next byte's time even when no
      // connection has anything to report.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)) || fds[k].fd < 0) continue;
        const ssize_t n = recv(fds[k].fd, buf, sizeof buf, 0);
        // Bytes from the server are read and dropped. Only an end of stream or a hard error counts
        // as a close.
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
        ++reopened;
        if (k < idle.size()) open(idle, k, 10);
        else open(slow, k - idle.size(), 20);
      }
    }
  });
  std::this_thread::sleep_for(milliseconds(2000));
  // The count is set far out of reach, so the time ends this run.
  auto [h, k] = measure(c, c.seconds, 1000000);
  stop = true;
  // The join must come before the counters are read and the descriptors are closed.
  attack.join();
  std::printf("  while held (%zu re-opened after the server closed them, %zu connects failed in all):\n", reopened,
              failedConnects);
  report("held_healthz", "/healthz", h);
  report("held_call", "get_chamado", k);
  metric("held_reopened", static_cast<double>(reopened));
  metric("held_connect_failed", static_cast<double>(failedConnects));
  for (auto& x : idle) if (x.fd >= 0) close(x.fd);
  for (auto& x : slow) if (x.fd >= 0) close(x.fd);
}

// Takes flag and value pairs. A lone last argument is not looked at by the loop; the check that
// argc is odd refuses it at the end.
bool parse(int argc, char** argv, Config& c) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    long n = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n < 0) return false;
    if (a == "--port") c.port = static_cast<int>(n);
    else if (a == "--pid") c.pid = static_cast<int>(n);
    else if (a == "--rounds") c.rounds = static_cast<int>(n);
    else if (a == "--flooders") c.flooders = static_cast<int>(n);
    else if (a == "--flood-mib") c.floodBytes = static_cast<size_t>(n) * kMiB;
    else if (a == "--idle") c.idle = static_cast<size_t>(n);
    else if (a == "--slow") c.slow = static_cast<size_t>(n);
    else if (a == "--seconds") c.seconds = static_cast<int>(n);
    else if (a == "--rss-cap-mb") c.rssCapMb = n;
    else return false;
  }
  const char* t = std::getenv("HOSTILE_TOKEN");
  if (t != nullptr) c.token = t;
  return c.port > 0 && c.pid > 0 && !c.token.empty() && (argc % 2) == 1;
}

}  // namespace

// Exits with 2 on bad usage, 1 when the file limit is too low or the server has died, and 0 when
// it is still running after both phases.
int main(int argc, char** argv) {
  Config c;
  if (!parse(argc, argv, c)) {
    std::fprintf(stderr,
                 "usage: HOSTILE_TOKEN=T hostile_driver --port N --pid N [--rounds N] [--flooders N]\n"
                 "       [--flood-mib N] [--idle N] [--slow N] [--seconds N] [--rss-cap-mb N]\n");
    return 2;
  }
  // Thousands of held connections, each an open file here.
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
    // A process may raise its soft limit up to the hard one without privileges.
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  // The 64 spare descriptors cover the standard streams and the measured calls; the defaults need
  // 2000 + 300 + 64 = 2364.
  if (l.rlim_cur < c.idle + c.slow + 64) {
    std::fprintf(stderr, "hostile_driver: the open file limit (%ld) is below %zu\n", static_cast<long>(l.rlim_cur),
                 c.idle + c.slow + 64);
    return 1;
  }
  // Line buffering makes each line appear as it is printed even when the output goes to a pipe,
  // where stdout is otherwise buffered in blocks.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A few calls first, so that the baseline holds what any first call allocates.
  for (int i = 0; i < 20; ++i) timed(c, i % 2 == 1);
  if (!floods(c)) return 1;
  held(c);
  return statusKb(c.pid, "VmRSS") > 0 ? 0 : 1;
}
