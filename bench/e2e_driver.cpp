// Whole-process benchmarks of deskrelay, driven through its real interfaces:
//  - the chargeability report against a loopback help desk, next to curl
//    downloading the same answer (the floor), alternating the two: through
//    stdio (a fresh process a call, which reads on its one thread) or
//    through one `deskrelay --http` on loopback (one POST a call, read in
//    pieces on the shared pool);
//  - start-up plus initialize plus tools/list of a fresh process;
//  - pings per second through the pipe.
// Prints readable figures and, for bench/run, "METRIC name value" lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/answer_gen.h"
#include "bench/loopback_server.h"
#include "chargeability/horas_uteis.h"
#include "chargeability/name_slots.h"
#include "chargeability/report_format.h"
#include "chargeability/report_stream.h"
#include "helpdesk/testing/picking_row_reader.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace deskrelay::bench {
namespace {

using std::chrono::seconds;
using testing::Clock;
using testing::ExitInfo;
using testing::Process;

// Times deskrelay as a whole process and checks each answer, so that a wrong one cannot count as a
// fast one. main fills Options through parse and runs the chosen sections: the report beside curl,
// the ticket tools, and start-up with pings. The first two serve a generated answer file from a
// loopback server and measure a call either with timeCall, which starts a fresh process, or with
// HttpServer::call, which posts to a running one. Both give a ReportRun, which the section checks
// and turns into METRIC lines, and a failed check ends in a non-zero exit status.
struct Options {
  // The two build-time macros are only defaults; --bin and --data replace them.
  std::string bin = DESKRELAY_BENCH_BIN;
  std::string data = DESKRELAY_BENCH_DATA;
  std::vector<uint64_t> rows = {100000, 1000000};
  int reps = 5;
  int startups = 50;
  uint64_t pings = 1000000;
  bool e2e = true;
  bool tickets = true;
  bool protocol = true;
  std::string cores;          // taskset CPU list for deskrelay and curl; empty: any
  std::string baseline;       // a second deskrelay timed in each pair (e.g. an older build)
  std::string baselineCores;  // its CPU list; empty: as `cores`
  std::string tag = "report"; // metric prefix
  bool http = false;          // the report through `deskrelay --http` instead of stdio
  bool baselineHttp = false;  // the baseline through a `--http` server of its own too
  int workers = 2;            // its --workers
};

// argv run under `taskset -c cores` when cores are given.
std::vector<std::string> pinned(const std::string& cores, std::vector<std::string> argv) {
  if (cores.empty()) return argv;
  // taskset sets the CPU list and then execs the command, so the pid stays that of the measured
  // program and its memory can be read from /proc.
  argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cores});
  return argv;
}

// The first three fields are the averages over 1, 5 and 15 minutes; they are printed so that a
// figure taken on a busy machine can be recognised.
std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes a copy because it sorts. An odd count gives the middle value, an even one the mean of the
// two middle ones: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void metric(const std::string& name, double value) {
  // Six significant digits, so large values lose their tail: 1234567.8 is printed as 1.23457e+06.
  std::printf("METRIC %s %.6g\n", name.c_str(), value);
}

// Keeps both children's traffic on the loopback whatever the user's proxy.
const std::vector<std::string> kNoProxy = {"no_proxy=127.0.0.1,localhost",
                                           "NO_PROXY=127.0.0.1,localhost"};

// Shared by the stdio children and the --http server; the latter adds the path of its tokens file
// to the result.
std::vector<std::string> deskrelayEnv(const std::string& url) {
  std::vector<std::string> env = kNoProxy;
  env.push_back("QUALITOR_URL=" + url);
  env.push_back("QUALITOR_USER=bench");
  env.push_back("QUALITOR_PASS=bench-not-a-secret");
  env.push_back("QUALITOR_COMPANY=1");
  return env;
}

// ---------------------------------------------------------------------------
// The report, end to end.

struct CurlRun {
  double secs = 0;
  uint64_t bytes = 0;
  bool ok = false;
};

// One POST by a fresh curl, timed from before the spawn until curl is reaped. bytes is the
// download size curl reports, which the caller compares with the size of the served answer.
CurlRun timeCurl(const std::string& url, const std::string& bodyFile, const std::string& cores = "") {
  CurlRun r;
  std::string err;
  auto t0 = Clock::now();
  // -q has to come first for curl to skip the user's configuration file. The body goes to
  // /dev/null, so the only thing on standard output is the number from -w. curl gives up after 120
  // s, ahead of the 130 s deadlines below.
  auto p = Process::start(pinned(cores, {"/usr/bin/curl", "-q", "-s", "--noproxy", "*", "--max-time", "120",
                           "-o", "/dev/null", "-w", "%{size_download}", "-X", "POST",
                           "--data-binary", "@" + bodyFile, url}),
                          kNoProxy, &err);
  if (!p) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return r;
  }
  p->closeStdin();
  std::string out;
  p->readLine(out, Clock::now() + seconds(130));  // no line feed: ends at EOF
  ExitInfo e = p->wait(Clock::now() + seconds(130));
  r.secs = secondsSince(t0);
  // The number has no line feed, so readLine may have left it in the buffer; read then fetches it
  // from there.
  if (out.empty()) {
    char buf[64];
    ssize_t n = p->read(buf, sizeof buf, Clock::now() + seconds(1));
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  }
  r.bytes = std::strtoull(out.c_str(), nullptr, 10);
  // A non-zero exit status, such as that of a timeout, marks the run as bad even if a size was
  // printed.
  r.ok = e.code == 0;
  return r;
}

struct ReportRun {
  // Seconds to the answer, without the child's exit. rssKb stays 0 for a call through HttpServer,
  // where no child is reaped.
  double secs = 0;
  long rssKb = 0;
  long hwmKb = 0;
  std::string line;
  bool answered = false;
};

// The default for cores stands here and cannot be repeated at the definition.
ReportRun timeCall(const std::string& bin, const std::string& url, const std::string& request,
                   const std::string& cores = "");

// Declared ahead because the request text is defined further down, behind HttpServer.
const std::string& reportCallLine();

ReportRun timeReport(const std::string& bin, const std::string& url, const std::string& cores) {
  return timeCall(bin, url, reportCallLine(), cores);
}

// One tools/call line through a fresh process: time to the answer, peak memory.
ReportRun timeCall(const std::string& bin, const std::string& url, const std::string& request,
                   const std::string& cores) {
  ReportRun r;
  std::string err;
  auto t0 = Clock::now();
  auto p = Process::start(pinned(cores, {bin}), deskrelayEnv(url), &err);
  if (!p) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return r;
  }
  // The request must end in a line feed, since over stdio one line is one message.
  p->writeAll(request);
  r.answered = p->readLine(r.line, Clock::now() + seconds(180));
  // The clock stops at the answer line; reading the peak memory and waiting for the exit are left
  // out of the time.
  r.secs = secondsSince(t0);
  // Both readings: ru_maxrss is what the host would see, VmHWM is free of
  // anything inherited from the driver.
  const long hwm = p->peakRssKb();
  // Comes after peakRssKb, because the /proc entry is gone once the child is reaped.
  ExitInfo e = p->wait(Clock::now() + seconds(10));
  r.rssKb = e.maxRssKb;
  r.hwmKb = hwm;
  return r;
}

// ---------------------------------------------------------------------------
// The report through the HTTP mode: one server for a section, one POST a call.

// 32 hexadecimal characters from the kernel's generator, or "".
std::string randomToken() {
  unsigned char raw[16];
  std::ifstream f("/dev/urandom", std::ios::binary);
  // A short read counts as failure, and start then refuses the empty token by its length.
  if (!f.read(reinterpret_cast<char*>(raw), sizeof raw)) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    // High half first: the byte 0x3a becomes "3a", and 16 bytes become 32 characters.
    t += kHex[c >> 4];
    t += kHex[c & 15];
  }
  return t;
}

// `deskrelay --http 127.0.0.1:PORT --workers N` with a tokens file of one
// token (mode 0600, in a private directory removed with it); its request
// log goes to a file there, out of the figures' way. The token is never
// printed.
class HttpServer {
 public:
  // Gives back a server that already answers, or null with the reason in err. Every early return
  // drops s, whose destructor stops a child already started and removes the directory.
  static std::unique_ptr<HttpServer> start(const Options& o, const std::string& bin,
                                           const std::string& helpDeskUrl,
                                           const std::string& cores, std::string* err) {
    auto s = std::unique_ptr<HttpServer>(new HttpServer);
    char dir[] = "/tmp/deskrelay-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      *err = "mkdtemp failed";
      return nullptr;
    }
    // Set as soon as the directory exists, so that a failure in any later step still cleans it up.
    s->dir_ = dir;
    s->token_ = randomToken();
    const std::string tokens = s->dir_ + "/tokens";
    // O_EXCL makes the call fail if the name already exists, and the mode is given at creation, so
    // the token is not readable by others even for a moment.
    const int fd = ::open(tokens.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = s->token_ + "\n";
    // All three must hold: the file was opened, the token has its full 32 characters, and the
    // whole line went out in one write.
    const bool wrote = fd >= 0 && s->token_.size() == 32 &&
                       ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!wrote) {
      *err = "cannot write a tokens file under " + s->dir_;
      return nullptr;
    }
    s->port_ = testing::freeLoopbackPort();
    std::vector<std::string> env = deskrelayEnv(helpDeskUrl);
    env.push_back("DESKRELAY_HTTP_TOKENS_FILE=" + tokens);
    // exec all the way down: the pid is the server's own, for its VmHWM.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"",
                                     s->dir_ + "/server.log"};
    for (auto& a : pinned(cores, {bin, "--http", "127.0.0.1:" + std::to_string(s->port_),
                                  "--workers", std::to_string(o.workers)})) {
      argv.push_back(std::move(a));
    }
    s->proc_ = Process::start(argv, env, err);
    // err already holds the reason from Process::start.
    if (!s->proc_) return nullptr;
    // Up when /healthz answers; a few seconds at most.
    httplib::Client probe("127.0.0.1", s->port_);
    probe.set_connection_timeout(1, 0);
    probe.set_read_timeout(1, 0);
    // A refused connection returns at once, so 500 tries with 10 ms pauses come to about 5 s. The
    // wait grows if the port accepts a connection but does not answer, as each try may then last
    // until its timeouts.
    for (int i = 0; i < 500; ++i) {
      if (auto r = probe.Get("/healthz"); r && r->status == 200) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *err = "deskrelay --http did not come up on port " + std::to_string(s->port_) + ": " +
           s->logTail();
    return nullptr;
  }

  // stop can run twice: the first call clears proc_ and dir_, so a second one finds nothing to do
  // and returns true.
  ~HttpServer() { stop(); }

  // One tools/call POST, stateless at the current revision: from sending
  // to the whole answer. The body goes into `line` for the checks; `hwmKb`
  // is the server's peak so far.
  ReportRun call(const std::string& body) {
    ReportRun r;
    // Each call has a client of its own, which connects when Post runs, so the time includes the
    // connection.
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(180, 0);
    c.set_write_timeout(10, 0);
    const httplib::Headers h = {{"Authorization", "Bearer " + token_},
                                {"Accept", "application/json, text/event-stream"},
                                {"MCP-Protocol-Version", "2025-11-25"}};
    auto t0 = Clock::now();
    auto res = c.Post("/mcp", h, body, "application/json");
    r.secs = secondsSince(t0);
    // Has to be worked out before the body is moved into line, or the emptiness test would look at
    // a moved-from string.
    r.answered = res && res->status == 200 && !res->body.empty();
    if (res) r.line = std::move(res->body);
    // Replaces the body by the status, so the note of checkReport names the HTTP failure.
    if (res && res->status != 200) r.line = "HTTP status " + std::to_string(res->status);
    r.hwmKb = proc_ ? proc_->peakRssKb() : 0;
    return r;
  }

  long peakRssKb() const { return proc_ ? proc_->peakRssKb() : 0; }

  // SIGTERM, then waits (it lets running calls end); true on exit status 0.
  bool stop() {
    bool ok = true;
    if (proc_) {
      proc_->signal(SIGTERM);
      // A server that has not ended after 20 s no longer counts as a clean stop; ok needs exit
      // status 0.
      const ExitInfo e = proc_->wait(Clock::now() + seconds(20));
      ok = e.code == 0;
      proc_.reset();
    }
    if (!dir_.empty()) {
      std::error_code ec;
      // The error code overload keeps a failed removal from throwing, which matters because the
      // destructor comes through here.
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
    return ok;
  }

 private:
  HttpServer() = default;
  std::string logTail() const {
    std::ifstream f(dir_ + "/server.log");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Only the last 400 bytes, as the lines nearest the failure are the ones that explain it.
    return all.size() > 400 ? all.substr(all.size() - 400) : all;
  }
  std::unique_ptr<Process> proc_;
  std::string dir_;
  std::string token_;
  int port_ = 0;
};

// No line feed at the end: the HTTP mode posts it as it is, and reportCallLine adds the one that
// stdio needs. The 30 days must agree with expectedReport.
const std::string kReportCall =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
    "\"relatorio_chargeability\",\"arguments\":{\"dias\":30}}}";

const std::string& reportCallLine() {
  // Built on the first call and kept, so the reference handed out stays valid for the rest of the
  // run.
  static const std::string line = kReportCall + "\n";
  return line;
}

// What the answer says, so a broken tool cannot pass for a fast one.
struct Sanity {
  // False until every check has passed, so an early return with only a note is a failure.
  bool ok = false;
  std::string note;
};

// Declared ahead for checkReport; the definition stands with the ticket sections.
std::string jsonTextAfter(const std::string& line, const std::string& key);

// The report the generated answer must give: read on one thread the general
// way (no row template), as the reference the tests hold every path to.
std::string expectedReport(const std::string& path) {
  using namespace chargeability;
  Accumulators acc;
  NameCache cache;
  // The reader calls the lambda with the fields of each row, and the lambda adds them to acc;
  // cache lives across all rows.
  helpdesk::testing::PickingRowReader s(
      reportFields(), [&](std::span<const std::string_view> v) { addFields(v, acc, cache); });
  std::ifstream f(path, std::ios::binary);
  std::vector<char> buf(size_t{1} << 20);
  // The last piece is usually shorter than the buffer, which makes read fail although bytes
  // arrived; gcount keeps that piece from being dropped.
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
    s.feed(std::string_view(buf.data(), static_cast<size_t>(f.gcount())));
  }
  // An answer cut short gives the report of no rows at all, not one of the rows read so far.
  if (!s.complete()) acc.clear();
  ChargeabilityArgs args;
  // The same period as in kReportCall and in businessHours(30) below; changing one of them alone
  // would make every comparison fail.
  args.Dias = 30;
  return chargeabilityMarkdown(buildRows(acc, businessHours(30)), args);
}

// Goes from the broadest failure to the finest, so the note names the first thing that went wrong:
// no answer, not ready, an error, no title, no totals, and last the count and the exact text.
Sanity checkReport(const ReportRun& run, uint64_t rows, const std::string& expected) {
  Sanity s;
  const std::string& l = run.line;
  if (!run.answered) {
    s.note = "no response line";
    return s;
  }
  if (l.find("ainda não disponível") != std::string::npos) {
    s.note = "report not ready (\"ainda não disponível\")";
    return s;
  }
  // Quotes inside a JSON string are escaped, so these patterns match keys of the response and not
  // words in the report.
  if (l.find("\"isError\":true") != std::string::npos || l.find("\"error\"") != std::string::npos) {
    s.note = "error answer: " + l.substr(0, 240);
    return s;
  }
  if (l.find("Relatório de Chargeability") == std::string::npos) {
    s.note = "no report title in: " + l.substr(0, 240);
    return s;
  }
  const std::string key = "**Totais:** ";
  auto at = l.find(key);
  if (at == std::string::npos) {
    s.note = "no totals line in: " + l.substr(0, 240);
    return s;
  }
  // strtoull stops at the first character that is not a digit, so the words behind the count do no
  // harm.
  uint64_t count = std::strtoull(l.c_str() + at + key.size(), nullptr, 10);
  uint64_t want = countedRows(rows);
  // The count alone would miss wrong hours or names; comparing the decoded text byte by byte
  // catches them.
  const bool exact = jsonTextAfter(l, "\"text\":\"") == expected;
  s.ok = count == want && exact;
  s.note = std::to_string(count) + " registros counted, " + std::to_string(want) + " expected; " +
           (exact ? "Markdown identical to the reference" : "Markdown DIFFERS from the reference");
  return s;
}

// Runs one row count from the answer file to the metrics. It returns false when the set-up fails,
// when an answer is wrong, when curl got too few bytes, or when a server did not stop cleanly.
bool reportSection(const Options& o, uint64_t rows) {
  std::printf("\n== report end to end %s, %llu rows ==\n",
              o.http ? "through the HTTP mode (one server, a POST a call)"
                     : "through stdio (a fresh process a call, one thread)",
              static_cast<unsigned long long>(rows));
  auto t0 = Clock::now();
  // Writing the file can take long for many rows, but it happens before any timed run, and a later
  // run finds the file there.
  std::string path = answerFile(o.data, rows);
  if (path.empty()) {
    std::printf("cannot write the answer under %s\n", o.data.c_str());
    return false;
  }
  std::string err;
  auto server = LoopbackServer::start(path, &err);
  if (!server) {
    std::printf("%s\n", err.c_str());
    return false;
  }
  std::printf("answer %s: %.1f MB (ready in %.2f s)\n", path.c_str(),
              static_cast<double>(server->answerBytes()) / 1e6, secondsSince(t0));

  // curl posts a small body like the query envelope; the server answers it
  // with the same file.
  const std::string bodyFile = o.data + "/query-body.xml";
  {
    std::ofstream f(bodyFile, std::ios::binary | std::ios::trunc);
    f << "<SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:getSqlQueryResult><auth>bench-token-5f1c0a"
         "</auth><xmlValue>SELECT 1</xmlValue></ns1:getSqlQueryResult></SOAP-ENV:Body>"
         "</SOAP-ENV:Envelope>";
  }

  // Worked out once, outside the timed calls, and compared with every answer of both binaries.
  const std::string expected = expectedReport(path);
  // Without a list of its own the baseline is pinned like the measured binary, so the two differ
  // only in the build.
  const std::string baseCores = o.baselineCores.empty() ? o.cores : o.baselineCores;
  if (!o.cores.empty()) std::printf("pinned: taskset -c %s\n", o.cores.c_str());
  if (!o.baseline.empty()) {
    std::printf("baseline: %s%s\n", o.baseline.c_str(),
                baseCores.empty() ? "" : (" on taskset -c " + baseCores).c_str());
  }

  // The measured call: a fresh stdio process, or a POST to one HTTP server
  // that has already made one report (its libcurl loaded, its pool made).
  std::unique_ptr<HttpServer> http, baseHttp;
  if (o.http) {
    http = HttpServer::start(o, o.bin, server->url(), o.cores, &err);
    if (!http) {
      std::printf("%s\n", err.c_str());
      return false;
    }
    if (o.baselineHttp && !o.baseline.empty()) {
      baseHttp = HttpServer::start(o, o.baseline, server->url(), baseCores, &err);
      if (!baseHttp) {
        std::printf("%s\n", err.c_str());
        return false;
      }
      std::printf("baseline through deskrelay --http as well\n");
      // An untimed call, so the baseline starts as warm as the measured server.
      baseHttp->call(kReportCall);
    }
    std::printf("deskrelay --http 127.0.0.1 (--workers %d)%s\n", o.workers,
                o.cores.empty() ? "" : (" on taskset -c " + o.cores).c_str());
    http->call(kReportCall);
  }
  // http is null in stdio mode, and that alone picks between a POST and a fresh process; baseline
  // decides the same way by baseHttp, so the two can use different modes.
  auto measured = [&] {
    return http ? http->call(kReportCall) : timeReport(o.bin, server->url(), o.cores);
  };
  auto baseline = [&] {
    return baseHttp ? baseHttp->call(kReportCall) : timeReport(o.baseline, server->url(), baseCores);
  };

  timeCurl(server->url(), bodyFile, o.cores);  // warms the page cache and the path
  std::vector<double> curlT, deskT, baseT;
  long peakKb = 0, hwmKb = 0;
  Sanity sanity;
  bool curlOk = true, baseOk = true;
  for (int i = 0; i < o.reps; ++i) {
    CurlRun c = timeCurl(server->url(), bodyFile, o.cores);
    // curl is the floor only if it took the whole answer; a download cut short would make
    // deskrelay look slower than it is.
    curlOk = curlOk && c.ok && c.bytes == server->answerBytes();
    // With a baseline the two binaries take turns going first.
    ReportRun b;
    // With five runs the measured binary goes first in runs 1, 3 and 5 and the baseline in runs 2
    // and 4, so neither always gains from following the other. curl goes before both.
    const bool baseFirst = !o.baseline.empty() && i % 2 == 1;
    if (baseFirst) b = baseline();
    ReportRun d = measured();
    if (!o.baseline.empty() && !baseFirst) b = baseline();
    Sanity s = checkReport(d, rows, expected);
    // Starts with the first result and is replaced only by failures, so a good later run cannot
    // hide a bad one.
    if (i == 0 || !s.ok) sanity = s;
    curlT.push_back(c.secs);
    deskT.push_back(d.secs);
    peakKb = std::max(peakKb, d.rssKb);
    hwmKb = std::max(hwmKb, d.hwmKb);
    if (http) {
      std::printf("  run %d: curl %.3f s (%llu bytes)   deskrelay --http %.3f s, server's VmHWM "
                  "so far %.1f MiB%s",
                  i + 1, c.secs, static_cast<unsigned long long>(c.bytes), d.secs,
                  static_cast<double>(d.hwmKb) / 1024, s.ok ? "" : "  [bad answer]");
    } else {
      std::printf("  run %d: curl %.3f s (%llu bytes)   deskrelay %.3f s, peak RSS %.1f MB "
                  "(VmHWM %.1f MB)%s",
                  i + 1, c.secs, static_cast<unsigned long long>(c.bytes), d.secs,
                  static_cast<double>(d.rssKb) / 1024, static_cast<double>(d.hwmKb) / 1024,
                  s.ok ? "" : "  [bad answer]");
    }
    if (!o.baseline.empty()) {
      const bool good = checkReport(b, rows, expected).ok;
      baseOk = baseOk && good;
      baseT.push_back(b.secs);
      std::printf("   baseline %.3f s%s", b.secs, good ? "" : " [bad answer]");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  // The server's peak over every call, the warm-up's included.
  bool serverOk = true;
  if (http) {
    // Must come before stop, which gives up the process; after that peakRssKb returns 0.
    hwmKb = std::max(hwmKb, http->peakRssKb());
    serverOk = http->stop();
    if (baseHttp && !baseHttp->stop()) {
      std::printf("sanity: the baseline's deskrelay --http did not exit with 0 on SIGTERM\n");
      baseOk = false;
    }
    if (!serverOk) std::printf("sanity: deskrelay --http did not exit with 0 on SIGTERM\n");
  }
  // A ratio of 2 means twice curl's time. A curl time of 0 gives the ratio 0 and avoids a division
  // by zero.
  const double mc = median(curlT), md = median(deskT), ratio = mc > 0 ? md / mc : 0;
  // Reading the smallest element needs at least one run, which parse ensures by raising --reps to
  // 1.
  const double minC = *std::min_element(curlT.begin(), curlT.end());
  const double minD = *std::min_element(deskT.begin(), deskT.end());
  // The larger of the two readings. In HTTP mode peakKb is still 0, so the figure is the server's
  // VmHWM alone.
  const double rssMb = static_cast<double>(std::max(peakKb, hwmKb)) / 1024;
  std::printf("min: curl %.3f s | deskrelay %.3f s | deskrelay/curl %.2fx\n", minC, minD,
              minC > 0 ? minD / minC : 0);
  std::printf("median: curl %.3f s | deskrelay %.3f s | deskrelay/curl %.2fx | peak RSS %.1f MB\n",
              mc, md, ratio, rssMb);
  // The row count is part of the name, so several sizes do not collide: the default tag with
  // 100000 rows gives report_100000_curl_s.
  const std::string k = o.tag + "_" + std::to_string(rows) + "_";
  if (!o.baseline.empty()) {
    const double mb = median(baseT), minB = *std::min_element(baseT.begin(), baseT.end());
    std::printf("baseline: min %.3f s (%.2fx curl) | median %.3f s (%.2fx curl) | "
                "deskrelay / baseline, median: %.2f\n",
                minB, minC > 0 ? minB / minC : 0, mb, mc > 0 ? mb / mc : 0, mb > 0 ? md / mb : 0);
    metric(k + "base_s", mb);
    metric(k + "base_min_s", minB);
    metric(k + "base_ratio", mc > 0 ? mb / mc : 0);
    metric(k + "vs_base", mb > 0 ? md / mb : 0);
  }
  const LoopbackServer::Counts served = server->stop();
  std::printf("server answered %llu logins and %llu queries (curl's included)\n",
              static_cast<unsigned long long>(served.logins),
              static_cast<unsigned long long>(served.queries));
  std::printf("sanity: %s%s\n", sanity.ok ? "ok, " : "FAILED, ", sanity.note.c_str());
  if (!curlOk) std::printf("sanity: curl did not download the whole answer\n");
  if (!baseOk) std::printf("sanity: the baseline gave a wrong answer\n");
  std::printf("load average now: %s\n", loadAverage().c_str());
  metric(k + "curl_s", mc);
  metric(k + "curl_min_s", minC);
  metric(k + "deskrelay_s", md);
  metric(k + "deskrelay_min_s", minD);
  metric(k + "ratio", ratio);
  metric(k + "min_ratio", minC > 0 ? minD / minC : 0);
  metric(k + "rss_mb", rssMb);
  // Takes in the same four conditions as the return value, so a reader of the metrics and one of
  // the exit status come to the same verdict.
  metric(k + "ok", sanity.ok && curlOk && baseOk && serverOk ? 1 : 0);
  return sanity.ok && curlOk && baseOk && serverOk;
}

// ---------------------------------------------------------------------------
// The ticket tools on a large answer: memory against the Markdown they give.

// The bytes of the first JSON text after `key` in `line`, decoded.
std::string jsonTextAfter(const std::string& line, const std::string& key) {
  size_t i = line.find(key);
  if (i == std::string::npos) return "";
  i += key.size();
  std::string out;
  auto utf8 = [&](uint32_t cp) {
    // Code points below 0x80 take one byte, those below 0x800 two, the rest here three. For U+00E9
    // the upper bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  while (i < line.size() && line[i] != '"') {
    // A backslash as the very last character has nothing to escape and is copied as it is, which
    // keeps the access to line[i + 1] in range.
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i++];
      continue;
    }
    const char e = line[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u':
        // i already stands behind the u, so the four hexadecimal digits start at i. substr
        // shortens itself at the end of the line and does not read past it.
        utf8(static_cast<uint32_t>(std::strtoul(line.substr(i, 4).c_str(), nullptr, 16)));
        i += 4;
        break;
      // Covers the escaped quote, backslash and slash, each of which stands for itself.
      default: out += e;
    }
  }
  return out;
}

// One tool on the answer of `rows` report rows, which holds none of the
// fields it shows: every row still becomes an activity or a table line.
bool ticketSection(const Options& o, uint64_t rows, const char* tool, const char* title,
                   const std::string& request) {
  std::printf("\n== %s on the %llu-row answer ==\n", tool, static_cast<unsigned long long>(rows));
  std::string path = answerFile(o.data, rows);
  std::string err;
  // An empty path means that the file could not be written, and then no server is started.
  auto server = path.empty() ? nullptr : LoopbackServer::start(path, &err);
  if (!server) {
    std::printf("no answer server: %s\n", err.c_str());
    return false;
  }
  std::vector<double> secs;
  long peakKb = 0;
  double mdMb = 0;
  bool ok = true;
  // Half the report's repetitions but at least one: 5 gives 2, and 1 / 2 = 0 is raised to 1.
  for (int i = 0; i < std::max(1, o.reps / 2); ++i) {
    malloc_trim(0);  // the last line's memory back to the system before the fork
    ReportRun d = timeCall(o.bin, server->url(), request);
    const std::string md = jsonTextAfter(d.line, "\"text\":\"");
    // A good answer arrived, holds the tool's title in its decoded text and is not marked as an
    // error. The memory figures play no part in this.
    const bool good = d.answered && md.find(title) != std::string::npos &&
                      d.line.find("\"isError\":true") == std::string::npos;
    ok = ok && good;
    secs.push_back(d.secs);
    // VmHWM only: ru_maxrss of a child takes in the driver's own memory at
    // the fork, and the driver has just held a long answer line.
    peakKb = std::max(peakKb, d.hwmKb);
    mdMb = static_cast<double>(md.size()) / (1024 * 1024);
    std::printf("  run %d: %.3f s, peak RSS %.1f MiB, Markdown %.1f MiB%s\n", i + 1, d.secs,
                static_cast<double>(d.hwmKb) / 1024, mdMb, good ? "" : "  [bad answer]");
    std::fflush(stdout);
  }
  server->stop();
  const double rssMb = static_cast<double>(peakKb) / 1024;
  // The bound is printed next to the peak for comparison: 10 MiB of Markdown gives 64 + 2 x 10 =
  // 84 MiB.
  std::printf("answer %.1f MB: peak RSS %.1f MiB, Markdown %.1f MiB, bound 64 + 2 x Markdown = "
              "%.1f MiB; median %.3f s\n",
              static_cast<double>(server->answerBytes()) / 1e6, rssMb, mdMb, 64 + 2 * mdMb,
              median(secs));
  const std::string k = std::string(tool) + "_";
  metric(k + "rss_mb", rssMb);
  metric(k + "markdown_mb", mdMb);
  metric(k + "answer_mb", static_cast<double>(server->answerBytes()) / (1024 * 1024));
  metric(k + "ok", ok ? 1 : 0);
  return ok;
}

bool ticketSections(const Options& o) {
  // The largest size puts the most strain on memory. The list must not be empty, or this would
  // read past its end; main checks that before the call.
  const uint64_t rows = *std::max_element(o.rows.begin(), o.rows.end());
  bool ok = ticketSection(o, rows, "get_chamado", "# Chamado #",
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":"
                          "{\"name\":\"get_chamado\",\"arguments\":{\"numero\":\"1\"}}}\n");
  // The call stands left of && ok, so the second tool is measured even when the first has failed.
  ok = ticketSection(o, rows, "pesquisar_chamados", "# Pesquisa de Chamados",
                     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":"
                     "{\"name\":\"pesquisar_chamados\",\"arguments\":{}}}\n") &&
       ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Protocol overhead.

bool startupSection(const Options& o) {
  malloc_trim(0);
  std::printf("\n== start-up + initialize + tools/list, %d fresh processes ==\n", o.startups);
  // The notification has no id and gets no response, so three lines sent bring two lines back: the
  // answer to initialize and the one to tools/list.
  const std::string lines =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2024-11-05\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
  // No help desk is reached: the URL points nowhere on purpose.
  const auto env = deskrelayEnv("http://127.0.0.1:9/ws/services/General/WSGeneral.php");
  std::vector<double> ms;
  bool ok = true;
  for (int i = 0; i < o.startups; ++i) {
    std::string err, first, second;
    auto t0 = Clock::now();
    auto p = Process::start({o.bin}, env, &err);
    if (!p) {
      std::printf("%s\n", err.c_str());
      return false;
    }
    p->writeAll(lines);
    // The second read is tried only after the first succeeds, so a silent process costs one wait
    // of 10 s, not two.
    bool got = p->readLine(first, Clock::now() + seconds(10)) &&
               p->readLine(second, Clock::now() + seconds(10));
    // Taken once the second answer is there and before the wait, so the exit is not part of the
    // start-up time.
    ms.push_back(secondsSince(t0) * 1000);
    p->wait(Clock::now() + seconds(10));
    // The second line must both carry id 2 and list a known tool; another message in its place
    // would fail one of the tests.
    if (!got || second.find("relatorio_chargeability") == std::string::npos ||
        second.find("\"id\":2") == std::string::npos) {
      // Only the first bad answer is printed, cut to 240 characters; the later runs are still
      // timed.
      if (ok) std::printf("unexpected tools/list answer: %.240s\n", second.c_str());
      ok = false;
    }
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double med = median(ms);
  std::printf("median %.2f ms | min %.2f ms | p90 %.2f ms | max %.2f ms%s\n", med, sorted.front(),
              sorted[sorted.size() * 9 / 10], sorted.back(), ok ? "" : "  [bad answers]");
  // For scale: a process that loads the same libcurl and does nothing else.
  std::vector<double> floorMs;
  for (int i = 0; i < o.startups; ++i) {
    std::string err, out;
    auto t0 = Clock::now();
    auto p = Process::start({"/usr/bin/curl", "-q", "--version"}, {}, &err);
    // Without curl only the comparison is dropped; the section's result does not depend on it.
    if (!p) break;
    // Reads the output to its end, so curl is not held up by a pipe that nobody empties.
    while (p->readLine(out, Clock::now() + seconds(10))) {
    }
    p->wait(Clock::now() + seconds(10));
    floorMs.push_back(secondsSince(t0) * 1000);
  }
  if (!floorMs.empty()) {
    std::printf("for scale: `curl --version` (the same libcurl loaded), median %.2f ms\n",
                median(floorMs));
    metric("startup_curl_version_ms", median(floorMs));
  }
  metric("startup_ms", med);
  metric("startup_ok", ok ? 1 : 0);
  return ok;
}

bool pingSection(const Options& o) {
  std::printf("\n== pings through the pipe, %llu requests ==\n",
              static_cast<unsigned long long>(o.pings));
  std::string err;
  auto p = Process::start({o.bin}, deskrelayEnv("http://127.0.0.1:9/"), &err);
  if (!p) {
    std::printf("%s\n", err.c_str());
    return false;
  }
  // Built after the start, so that the child's ru_maxrss does not take in
  // the driver's buffer.
  std::string input;
  // A request takes 40 characters plus its id, so seven digits make 47 and fit the 48 set aside;
  // the string then does not have to grow and copy itself.
  input.reserve(o.pings * 48);
  for (uint64_t i = 1; i <= o.pings; ++i) {
    input += "{\"jsonrpc\":\"2.0\",\"id\":";
    input += std::to_string(i);
    input += ",\"method\":\"ping\"}\n";
  }
  auto t0 = Clock::now();
  // The writer runs beside the reader, or both pipes would fill and stall.
  std::thread writer([&] {
    p->writeAll(input);
    // The end of input is what lets the server finish and close its output, which in turn ends the
    // read loop below.
    p->closeStdin();
  });
  uint64_t lines = 0;
  // tail holds the start of a line whose end has not arrived yet, and last the latest complete
  // line.
  std::string last, tail;
  std::vector<char> buf(1 << 18);
  const auto deadline = Clock::now() + seconds(300);
  double secs = 0;
  for (;;) {
    ssize_t n = p->read(buf.data(), buf.size(), deadline);
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    // Cuts the piece at its line feeds. With "x" in tail and the piece "ab\ncd", the line becomes
    // "xab", and "cd" goes into tail after the loop.
    for (size_t at = chunk.find('\n'), from = 0; at != std::string_view::npos;
         from = at + 1, at = chunk.find('\n', from)) {
      ++lines;
      last = tail;
      last.append(chunk.substr(from, at - from));
      tail.clear();
      // The clock stops at the last expected response, so the server's shutdown does not lower the
      // rate.
      if (lines == o.pings) secs = secondsSince(t0);
    }
    auto lastNl = chunk.rfind('\n');
    // A piece without any line feed is appended whole, so a line may spread over several reads.
    tail.append(chunk.substr(lastNl == std::string_view::npos ? 0 : lastNl + 1));
  }
  // Reached when fewer lines came than were asked for; the rate then rests on the time until
  // reading ended, and the division below does not meet a zero.
  if (secs == 0) secs = secondsSince(t0);
  // The writer uses p and input, so it has to end before the child is reaped and before either
  // goes out of scope.
  writer.join();
  const long hwm = p->peakRssKb();
  ExitInfo e = p->wait(Clock::now() + seconds(10));
  const std::string wantLast =
      "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(o.pings) + ",\"result\":{}}";
  // The count finds lost or extra lines, the empty tail a line cut short, and the last line must
  // answer the last id exactly.
  const bool ok = lines == o.pings && tail.empty() && last == wantLast;
  const double rate = static_cast<double>(lines) / secs;
  std::printf("%llu response lines in %.3f s: %.0f pings/s (exit %d, peak RSS %.1f MB)\n",
              static_cast<unsigned long long>(lines), secs, rate, e.code,
              static_cast<double>(hwm > 0 ? hwm : e.maxRssKb) / 1024);
  if (!ok) std::printf("sanity: FAILED, last line %.200s\n", last.c_str());
  metric("pings_per_s", rate);
  metric("pings_ok", ok ? 1 : 0);
  return ok;
}

bool usage() {
  std::fprintf(stderr,
               "usage: e2e_driver [--bin PATH] [--data DIR] [--rows N,N] [--reps N]\n"
               "                  [--startups N] [--pings N] [--only report|tickets|protocol]\n"
               "                  [--via stdio|http] [--workers N] [--cores LIST]\n"
               "                  [--baseline BIN] [--baseline-cores LIST] [--baseline-via stdio|http]\n"
               "                  [--tag T]\n"
               "--via http: the report through `deskrelay --http` (a baseline stays stdio\n"
               "unless --baseline-via http)\n");
  // Always false, so that parse can print the text and fail in one statement.
  return false;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read a value as an option.
    // At the end of the list it gives an empty string.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--bin") {
      o.bin = value();
    } else if (a == "--data") {
      o.data = value();
    } else if (a == "--rows") {
      // The list replaces the default sizes and does not add to them: 5000,20000 gives two report
      // sections.
      o.rows.clear();
      std::stringstream ss(value());
      for (std::string n; std::getline(ss, n, ',');) o.rows.push_back(std::stoull(n));
    } else if (a == "--reps") {
      // atoi gives 0 for text that is no number, and max turns that and negative values into 1, as
      // the sections need at least one run for their minimum and median.
      o.reps = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--startups") {
      o.startups = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--pings") {
      o.pings = std::max<uint64_t>(1, std::stoull(value()));
    } else if (a == "--cores") {
      o.cores = value();
    } else if (a == "--baseline") {
      o.baseline = value();
    } else if (a == "--baseline-via") {
      const std::string v = value();
      if (v != "stdio" && v != "http") return usage();
      o.baselineHttp = v == "http";
    } else if (a == "--baseline-cores") {
      o.baselineCores = value();
    } else if (a == "--tag") {
      o.tag = value();
    } else if (a == "--via") {
      const std::string v = value();
      if (v != "stdio" && v != "http") return usage();
      o.http = v == "http";
    } else if (a == "--workers") {
      o.workers = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--only") {
      std::string w = value();
      // Each flag is set by its own comparison, so choosing one group turns the other two off.
      o.e2e = w == "report";
      o.tickets = w == "tickets";
      o.protocol = w == "protocol";
    } else {
      return usage();
    }
  }
  return true;
}

}  // namespace
}  // namespace deskrelay::bench

int main(int argc, char** argv) {
  using namespace deskrelay::bench;
  // Writing to a child that has already ended then returns an error; by default the signal would
  // end the whole benchmark.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  // Status 2 means wrong arguments, while 1 is kept for a missing binary or a failed section.
  if (!parse(argc, argv, o)) return 2;
  if (access(o.bin.c_str(), X_OK) != 0) {
    std::printf("no deskrelay binary at %s\n", o.bin.c_str());
    return 1;
  }
  // A CPU list for the baseline without a binary compares the same build with itself on other
  // cores.
  if (o.baseline.empty() && !o.baselineCores.empty()) o.baseline = o.bin;
  std::printf("deskrelay end-to-end benchmarks: %s, %u cores, load average %s\n", o.bin.c_str(),
              std::thread::hardware_concurrency(), loadAverage().c_str());
  bool ok = true;
  if (o.e2e) {
    // The section is called before ok is looked at, so a failure at one size does not skip the
    // next; the calls below keep the same order.
    for (uint64_t n : o.rows) ok = reportSection(o, n) && ok;
  }
  // The check for an empty list guards ticketSections, which takes the largest element without
  // testing.
  if (o.tickets && !o.rows.empty()) ok = ticketSections(o) && ok;
  if (o.protocol) {
    ok = startupSection(o) && ok;
    ok = pingSection(o) && ok;
  }
  return ok ? 0 : 1;
}
