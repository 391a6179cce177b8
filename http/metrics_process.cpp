/*
 * Turns what the kernel reports about the running process into Prometheus text appended to the
 * caller's string. Small /proc files are read whole, searched or split as views into that text,
 * and parsed strictly as whole numbers. Failure travels up as an empty optional or list and ends
 * in a skipped gauge call, so the other figures still appear. Nothing is kept between calls.
 */
#include "http/metrics_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace deskrelay::http {

namespace {

// A whole small /proc file (they are generated, never larger than a page or two).
std::optional<std::string> readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[4096];
  // The cap is tested before a read, so the text can pass 64 KiB by less than one buffer. End of
  // file and a read error other than EINTR both leave the loop with what was read so far.
  while (s.size() < (64u << 10)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return s;
}

std::optional<unsigned long long> number(std::string_view s) {
  unsigned long long v = 0;
  // No leading space or sign is accepted, and the end check refuses trailing text: "12" gives 12,
  // while "", "-1", "12 kB" and an overflow give nothing.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The fields of /proc/self/stat after the command name (which may hold
// spaces and parentheses, so the split starts after the last ')'); [0] is
// field 3, the state.
std::vector<std::string_view> statFields(std::string_view stat) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> f;
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return f;
  stat.remove_prefix(close + 1);
  while (!stat.empty()) {
    const size_t b = stat.find_first_not_of(" \n");
    if (b == std::string_view::npos) break;
    stat.remove_prefix(b);
    const size_t e = stat.find_first_of(" \n");
    f.push_back(stat.substr(0, e));
    if (e == std::string_view::npos) break;
    stat.remove_prefix(e);
  }
  return f;
}

std::optional<unsigned long long> bootTime() {
  const auto stat = readSmallFile("/proc/stat");
  if (!stat) return std::nullopt;
  std::string_view s = *stat;
  // The newline ties the match to a line start; the 7 skipped below is the pattern's length.
  const size_t at = s.find("\nbtime ");
  if (at == std::string_view::npos) return std::nullopt;
  s.remove_prefix(at + 7);
  return number(s.substr(0, s.find('\n')));
}

void gauge(std::string& out, const char* name, const char* type, const char* help, double v) {
  char buf[256];
  // 15 digits keep epoch seconds with their fraction; plain %g would print 1700000123.45 as
  // 1.7e+09.
  std::snprintf(buf, sizeof buf, "# HELP %s %s\n# TYPE %s %s\n%s %.15g\n", name, help, name, type, name, v);
  out += buf;
}

}  // namespace

void appendProcessMetrics(std::string& out) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (const auto stat = readSmallFile("/proc/self/stat")) {
    const auto f = statFields(*stat);
    // Fields 14 and 15 (utime, stime), 22 (starttime), 23 (vsize), 24 (rss).
    if (f.size() >= 22 && ticks > 0) {
      // An index is the field number less 3, so field 24 is f[21] and needs 22 fields. At 100
      // ticks a second, 250 + 50 ticks give 3 s.
      const auto utime = number(f[11]), stime = number(f[12]);
      if (utime && stime)
        gauge(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
              static_cast<double>(*utime + *stime) / static_cast<double>(ticks));
      const auto vsize = number(f[20]), rss = number(f[21]);
      if (vsize)
        gauge(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
              static_cast<double>(*vsize));
      if (rss && page > 0)
        gauge(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
              static_cast<double>(*rss) * static_cast<double>(page));
      // Ticks since boot: with boot at 1700000000 and 100 ticks a second, 12345 gives
      // 1700000123.45.
      const auto start = number(f[19]);
      const auto boot = bootTime();
      if (start && boot)
        gauge(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
              static_cast<double>(*boot) + static_cast<double>(*start) / static_cast<double>(ticks));
    }
  }
  std::error_code ec;
  size_t fds = 0;
  // An iteration error also ends the loop, and the check after it then withholds the partial
  // count.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++fds;
  if (!ec)
    gauge(out, "process_open_fds", "gauge", "Number of open file descriptors.", static_cast<double>(fds));
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    gauge(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
          static_cast<double>(lim.rlim_cur));
}

}  // namespace deskrelay::http
