// Hostile bytes on standard input: huge lines, deep nesting, broken UTF-8,
// NULs, floods of empty lines and a long pipelined session. The server must
// answer what deserves an answer, exactly once and in order, drop the rest,
// and keep its memory flat (peak resident memory read with wait4).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/subprocess.h"

extern char** environ;

namespace deskrelay::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Memory bounds hold for the plain build; the sanitizers' shadow memory and
// quarantine make their figures meaningless, so there they are only printed.
constexpr size_t kHugeLine = kSanitized ? 10'000'000 : 100'000'000;

struct Measured {
  RunResult r;
  long maxRssKb = 0;
  double seconds = 0;
};

std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (auto eq = kv.find('='); eq != std::string::npos) vars[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : extra) {
    auto eq = kv.find('=');
    if (eq == std::string::npos || eq + 1 == kv.size()) {
      vars.erase(kv.substr(0, eq));
    } else {
      vars[kv.substr(0, eq)] = kv;
    }
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(v);
  return out;
}

// The peak resident memory of a live process, in KB (0 if unknown).
long peakRssKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// Like runProcess, and measures the child's peak resident memory. The
// ru_maxrss of wait4 would not do: posix_spawn shares our address space
// until exec, so the child inherits our own peak. VmHWM belongs to the
// child's own address space; it is read once `expectLines` answers have
// come, before standard input is closed, so nothing is missed.
Measured runMeasured(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit,
                     size_t expectLines) {
  int inP[2], outP[2], errP[2];
  if (pipe2(inP, O_CLOEXEC) || pipe2(outP, O_CLOEXEC) || pipe2(errP, O_CLOEXEC))
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errP[1], 2);
  std::vector<std::string> a = argv, e = mergedEnv(env);
  std::vector<char*> av, ev;
  for (auto& s : a) av.push_back(s.data());
  for (auto& s : e) ev.push_back(s.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  close(inP[0]);
  close(outP[1]);
  close(errP[1]);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);

  Measured run;
  int inFd = inP[1], outFd = outP[0], errFd = errP[0];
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
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(status)) run.r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.r.signal = WTERMSIG(status);
  return run;
}

// Tool calls that get past the dispatcher meet a closed loopback port.
const std::vector<std::string> kEnv = {
    "QUALITOR_URL=http://127.0.0.1:9/ws/services/General/WSGeneral.php",
    "QUALITOR_USER=e2e", "QUALITOR_PASS=e2e-hostile", "QUALITOR_TIMEOUT=5",
};

// Every input ends with a ping, so once `answers` lines have come, all of it
// has been handled.
Measured serve(const std::string& input, const char* figure, size_t answers) {
  Measured m = runMeasured({deskrelayBinary()}, input, kEnv, std::chrono::seconds(120), answers);
  EXPECT_FALSE(m.r.timedOut);
  EXPECT_EQ(m.r.signal, 0);
  EXPECT_EQ(m.r.exitCode, 0);
  EXPECT_EQ(m.r.err, "");
  std::printf("[ figures  ] %s: %.2f s, %zu bytes in, %zu bytes out, peak RSS %ld KB\n", figure,
              m.seconds, input.size(), m.r.out.size(), m.maxRssKb);
  ::testing::Test::RecordProperty(std::string(figure) + " peak RSS KB", std::to_string(m.maxRssKb));
  return m;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < out.size()) {
    size_t lf = out.find('\n', start);
    if (lf == std::string::npos) lf = out.size();
    v.push_back(out.substr(start, lf - start));
    start = lf + 1;
  }
  return v;
}

// --- one JSON document per line -------------------------------------------

// A strict syntax check (RFC 8259 grammar, no white space since the server
// writes compact JSON). Bytes inside strings are checked apart (validUtf8).
class JsonCheck {
 public:
  static bool document(std::string_view s) {
    JsonCheck c{s};
    return c.value(0) && c.i_ == s.size();
  }

 private:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool value(int depth) {
    if (depth > 20000 || i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': {
        ++i_;
        if (eat('}')) return true;
        do {
          if (!string() || !eat(':') || !value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++i_;
        if (eat(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool digits() {
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  std::string_view s_;
  size_t i_ = 0;
};

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    unsigned cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n;
  }
  return true;
}

std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n"; }
std::string pong(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; }
std::string notFound(const std::string& id, const std::string& name) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"Method not found: )" +
         name + R"("}})";
}

std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// --- the tests ---------------------------------------------------------------

TEST(HostileInput, HundredMegabyteLines) {
  std::string input;
  input.reserve(2 * kHugeLine + 200);
  // A line of that size that is no JSON, then a ping carrying that much.
  input.append(kHugeLine, 'x');
  input += "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"";
  input.append(kHugeLine, 'y');
  input += "\"}\n";
  input += ping("2");
  const Measured m = serve(input, "two 100 MB lines", 2);
  EXPECT_EQ(m.r.out, pong("1") + "\n" + pong("2") + "\n");
  // One line held (and perhaps a copy of it), not one per read or per step.
  if (!kSanitized) {
    EXPECT_LT(m.maxRssKb, static_cast<long>(3 * kHugeLine / 1024));
  }
}

TEST(HostileInput, DeepNesting) {
  // The reader keeps its own stack and refuses documents nested deeper than
  // 10,000 levels; neither side of that bound may crash it.
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer
  };
  const std::string deepId = nested(9'999, "[", "", "]");
  const std::vector<Case> cases = {
      {nested(10'000, "[", "", "]"), ""},  // an array is not a request
      {R"({"id":1,"method":"ping","params":)" + nested(9'999, "[", "1", "]") + "}", pong("1")},
      {R"({"id":2,"method":"ping","params":)" + nested(10'000, "[", "", "]") + "}", ""},
      {R"({"id":3,"method":"ping","params":)" + nested(1'000'000, "[", "", "]") + "}", ""},
      {R"({"id":4,"method":"ping","params":)" + nested(100'000, "{\"a\":", "0", "}") + "}", ""},
      {R"({"id":5,"method":"ping","params":)" + std::string(500'000, '[') + "}", ""},
      {R"({"id":)" + deepId + R"(,"method":"ping"})", pong(deepId)},
      {R"({"id":6,"method":"tools/call","params":{"name":"get_chamado","arguments":)" +
           nested(9'000, "{\"numero\":", "\"1\"", "}") + "}}",
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"text":"Erro: número do chamado é obrigatório","type":"text"}],"isError":true}})"},
  };
  std::string input, want;
  for (const Case& c : cases) {
    input += c.line + "\n";
    if (!c.answer.empty()) want += c.answer + "\n";
  }
  input += ping("7");
  want += pong("7") + "\n";
  const Measured m = serve(input, "deep nesting", std::count(want.begin(), want.end(), '\n'));
  EXPECT_TRUE(m.r.out == want) << m.r.out.substr(0, 500);
}

TEST(HostileInput, InvalidUtf8AndNulBytes) {
  using namespace std::string_literals;
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer
  };
  const std::vector<Case> cases = {
      // Each byte that is not part of valid UTF-8 reads as one U+FFFD.
      {"{\"id\":1,\"method\":\"pi\xffng\"}", notFound("1", "pi" + fffd + "ng")},
      {"{\"id\":2,\"method\":\"a\xc0\xaf" "b\xed\xa0\x80" "c\xe2\x82\"}",
       notFound("2", "a" + fffd + fffd + "b" + fffd + fffd + fffd + "c" + fffd + fffd)},
      {"{\"id\":3,\"method\":\"\xf4\x90\x80\x80\"}", notFound("3", fffd + fffd + fffd + fffd)},
      {R"({"id":4,"method":"x\ud800y\udc00z"})", notFound("4", "x" + fffd + "y" + fffd + "z")},
      {"{\"id\":5,\xff\"method\":\"ping\"}", ""},  // outside a string: not JSON
      {"\xef\xbb\xbf{\"id\":6,\"method\":\"ping\"}", ""},  // a byte-order mark is not white space
      // NUL: escaped it is a character like any other; raw it is no JSON.
      {R"({"id":7,"method":"a\u0000b"})", notFound("7", "a\\u0000b")},
      {"{\"id\":8,\"method\":\"pi\0ng\"}"s, ""},
      {"{\"id\":9,\0\"method\":\"ping\"}"s, ""},
      {"{\"id\":10,\"method\":\"ping\"}\0"s, ""},
      {"\0{\"id\":11,\"method\":\"ping\"}"s, ""},
      {std::string(1000, '\0'), ""},
      {"\0\xff\xfe\x80\n\r\x1b[2J"s, ""},
      // Control characters other than white space end the document.
      {"{\"id\":12,\"method\":\"ping\"}\x1b", ""},
      {"{\"id\":13,\"method\":\"ping\"}\x0b\x0c", pong("13")},  // vertical tab, form feed: white space
  };
  std::string input, want;
  for (const Case& c : cases) {
    input += c.line + "\n";
    if (!c.answer.empty()) want += c.answer + "\n";
  }
  input += ping("14");
  want += pong("14") + "\n";
  const Measured m = serve(input, "invalid UTF-8 and NUL bytes", std::count(want.begin(), want.end(), '\n'));
  EXPECT_TRUE(m.r.out == want) << m.r.out;
  for (const auto& l : lines(m.r.out)) {
    EXPECT_TRUE(JsonCheck::document(l)) << l;
    EXPECT_TRUE(validUtf8(l)) << l;
  }
}

TEST(HostileInput, AMillionEmptyLines) {
  std::string input;
  const std::string blanks[] = {"\n", "\r\n", " \t\n", "\xc2\xa0\n", "\xe3\x80\x80\xe2\x80\xa8\n"};
  for (size_t i = 0; i < 1'000'000; ++i) input += blanks[i % 5 == 0 ? (i / 5) % 5 : 0];
  input += ping("1");
  input += std::string(1'000'000, '\n');
  input += ping("2");
  const Measured m = serve(input, "a million empty lines", 2);
  EXPECT_EQ(m.r.out, pong("1") + "\n" + pong("2") + "\n");
  if (!kSanitized) {
    EXPECT_LT(m.maxRssKb, 64L * 1024);
  }
}

TEST(HostileInput, HundredThousandPipelinedRequests) {
  const std::string initResult =
      R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"deskrelay","version":"1.0.0"}})";
  const std::string noNumber =
      R"({"content":[{"text":"Erro: número do chamado é obrigatório","type":"text"}],"isError":true})";
  // What one request must bring back.
  struct Expect {
    enum Kind { None, Exact, ToolsList, ClosedHelpDesk } kind;
    std::string line;  // Exact: the line; ToolsList, ClosedHelpDesk: its start
  };
  std::string input;
  std::vector<Expect> want;
  input.reserve(12'000'000);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  size_t answered = 0;
  for (int i = 0; i < 100'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::string n = std::to_string(i);
    // Ids of every shape: numbers as written, strings with characters that
    // the writer escapes, structured ids compacted, null.
    std::string id, echoed;
    switch ((x >> 8) % 6) {
      case 0: id = echoed = n; break;
      case 1: id = "\"r-" + n + "\""; echoed = id; break;
      case 2: id = "\"<" + n + "&\xe2\x80\xa8>\""; echoed = "\"\\u003c" + n + "\\u0026\\u2028\\u003e\""; break;
      case 3: id = n + ".50"; echoed = id; break;
      case 4: id = "{\"k\": [ " + n + " , \"\\\"\" ]}"; echoed = "{\"k\":[" + n + ",\"\\\"\"]}"; break;
      default: id = "-" + n + "e3"; echoed = id; break;
    }
    const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",";
    const std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + echoed + ",";
    switch (x % 20) {
      case 0: case 1: case 2: case 3: case 4:
        input += head + "\"method\":\"ping\"}\n";
        want.push_back({Expect::Exact, out + "\"result\":{}}"});
        break;
      case 5:
        input += "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n";
        want.push_back({Expect::Exact, "{\"jsonrpc\":\"2.0\",\"result\":{}}"});
        break;
      case 6: case 7:
        input += head + "\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2099-01-01\"}}\n";
        want.push_back({Expect::Exact, out + "\"result\":" + initResult + "}"});
        break;
      case 8:
        input += head + "\"method\":\"tools/list\"}\n";
        want.push_back({Expect::ToolsList, out + "\"result\":{\"tools\":[{\"description\":\"Busca "});
        break;
      case 9: case 10:
        input += head + "\"method\":\"nope/" + n + "\"}\n";
        want.push_back({Expect::Exact, out + "\"error\":{\"code\":-32601,\"message\":\"Method not found: nope/" + n + "\"}}"});
        break;
      case 11:
        input += "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"PING\"}\n";
        want.push_back({Expect::Exact, "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found: PING\"}}"});
        break;
      case 12: case 13:
        input += "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":" + n + "}}\n";
        want.push_back({Expect::None, ""});
        break;
      case 14:
        input += head + "\"method\":\"notifications/initialized\"}\n";
        want.push_back({Expect::None, ""});
        break;
      case 15:
        input += "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
        want.push_back({Expect::None, ""});
        break;
      case 16: case 17:
        input += head + "\"method\":\"tools/call\",\"params\":{\"name\":\"get_chamado\",\"arguments\":{\"numero\":\"\"}}}\n";
        want.push_back({Expect::Exact, out + "\"result\":" + noNumber + "}"});
        break;
      case 18:
        // A few calls go as far as the (closed) help desk.
        if ((x >> 32) % 50 == 0) {
          input += head + "\"method\":\"tools/call\",\"params\":{\"name\":\"pesquisar_chamados\"}}\n";
          want.push_back({Expect::ClosedHelpDesk, out + "\"result\":{\"content\":[{\"text\":\"Erro ao pesquisar chamados: login request failed: "});
        } else {
          input += "[" + head + "\"method\":\"ping\"}]\n";  // a batch: dropped
          want.push_back({Expect::None, ""});
        }
        break;
      default:
        input += "\n";
        want.push_back({Expect::None, ""});
        break;
    }
    answered += want.back().kind != Expect::None;
  }
  const Measured m = serve(input, "100,000 pipelined requests", answered);
  const auto got = lines(m.r.out);
  ASSERT_EQ(got.size(), answered);
  size_t k = 0, mismatches = 0;
  std::string toolsList;
  for (size_t i = 0; i < want.size() && mismatches < 5; ++i) {
    const Expect& e = want[i];
    if (e.kind == Expect::None) continue;
    const std::string& line = got[k++];
    bool ok = JsonCheck::document(line) && validUtf8(line);
    switch (e.kind) {
      case Expect::Exact: ok = ok && line == e.line; break;
      case Expect::ToolsList: {
        // Every catalogue is the same text.
        const std::string rest = line.substr(std::min(line.size(), line.find("\"result\":")));
        if (toolsList.empty()) toolsList = rest;
        ok = ok && line.starts_with(e.line) && rest == toolsList;
        break;
      }
      case Expect::ClosedHelpDesk:
        ok = ok && line.starts_with(e.line) && line.ends_with("\",\"type\":\"text\"}],\"isError\":true}}");
        break;
      case Expect::None: break;
    }
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "request " << i << ": got\n" << line.substr(0, 400) << "\nwant\n" << e.line;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  if (!kSanitized) {
    EXPECT_LT(m.maxRssKb, 64L * 1024);
  }
}

}  // namespace
}  // namespace deskrelay::testing
