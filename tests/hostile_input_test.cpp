// Hostile bytes on standard input: huge lines, deep nesting, broken UTF-8,
// NULs, floods of empty lines and a long pipelined session. The server must
// answer what deserves an answer, exactly once and in order, drop the rest,
// and keep its memory flat (peak resident memory read from /proc).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/run.h"

namespace deskrelay::testing {
namespace {

// Memory bounds hold for the plain build; the sanitizers' shadow memory and
// quarantine make their figures meaningless, so there they are only printed.
constexpr size_t kHugeLine = kSanitized ? 10'000'000 : 100'000'000;

// Tool calls that get past the dispatcher meet a closed loopback port.
// Picked afresh for each run, so that no other test has taken it since.
std::vector<std::string> closedEnv() {
  return {
      "QUALITOR_URL=http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ws/services/General/WSGeneral.php",
      "QUALITOR_USER=e2e", "QUALITOR_PASS=e2e-hostile", "QUALITOR_TIMEOUT=5",
  };
}

// Every input ends with a ping, so once `answers` lines have come, all of it
// has been handled.
Measured serve(const std::string& input, const char* figure, size_t answers) {
  Measured m = runMeasured({deskrelayBinary()}, input, closedEnv(), std::chrono::seconds(120), answers);
  EXPECT_FALSE(m.r.timedOut);
  EXPECT_EQ(m.r.signal, 0);
  EXPECT_EQ(m.r.exitCode, 0);
  EXPECT_EQ(m.r.err, "");
  std::printf("[ figures  ] %s: %.2f s, %zu bytes in, %zu bytes out, peak RSS %ld KB\n", figure,
              m.seconds, input.size(), m.r.out.size(), m.maxRssKb);
  ::testing::Test::RecordProperty(std::string(figure) + " peak RSS KB", std::to_string(m.maxRssKb));
  return m;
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
  input += pingLine("2");
  const Measured m = serve(input, "two 100 MB lines", 2);
  EXPECT_EQ(m.r.out, pingAnswer("1") + "\n" + pingAnswer("2") + "\n");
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
      {R"({"id":1,"method":"ping","params":)" + nested(9'999, "[", "1", "]") + "}", pingAnswer("1")},
      {R"({"id":2,"method":"ping","params":)" + nested(10'000, "[", "", "]") + "}", ""},
      {R"({"id":3,"method":"ping","params":)" + nested(1'000'000, "[", "", "]") + "}", ""},
      {R"({"id":4,"method":"ping","params":)" + nested(100'000, "{\"a\":", "0", "}") + "}", ""},
      {R"({"id":5,"method":"ping","params":)" + std::string(500'000, '[') + "}", ""},
      {R"({"id":)" + deepId + R"(,"method":"ping"})", pingAnswer(deepId)},
      {R"({"id":6,"method":"tools/call","params":{"name":"get_chamado","arguments":)" +
           nested(9'000, "{\"numero\":", "\"1\"", "}") + "}}",
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"text":"Erro: número do chamado é obrigatório","type":"text"}],"isError":true}})"},
  };
  std::string input, want;
  for (const Case& c : cases) {
    input += c.line + "\n";
    if (!c.answer.empty()) want += c.answer + "\n";
  }
  input += pingLine("7");
  want += pingAnswer("7") + "\n";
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
      {"{\"id\":13,\"method\":\"ping\"}\x0b\x0c", pingAnswer("13")},  // vertical tab, form feed: white space
  };
  std::string input, want;
  for (const Case& c : cases) {
    input += c.line + "\n";
    if (!c.answer.empty()) want += c.answer + "\n";
  }
  input += pingLine("14");
  want += pingAnswer("14") + "\n";
  const Measured m = serve(input, "invalid UTF-8 and NUL bytes", std::count(want.begin(), want.end(), '\n'));
  EXPECT_TRUE(m.r.out == want) << m.r.out;
  for (const auto& l : splitLines(m.r.out)) {
    EXPECT_TRUE(JsonCheck::document(l)) << l;
    EXPECT_TRUE(validUtf8(l)) << l;
  }
}

TEST(HostileInput, AMillionEmptyLines) {
  std::string input;
  const std::string blanks[] = {"\n", "\r\n", " \t\n", "\xc2\xa0\n", "\xe3\x80\x80\xe2\x80\xa8\n"};
  for (size_t i = 0; i < 1'000'000; ++i) input += blanks[i % 5 == 0 ? (i / 5) % 5 : 0];
  input += pingLine("1");
  input += std::string(1'000'000, '\n');
  input += pingLine("2");
  const Measured m = serve(input, "a million empty lines", 2);
  EXPECT_EQ(m.r.out, pingAnswer("1") + "\n" + pingAnswer("2") + "\n");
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
  const auto got = splitLines(m.r.out);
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
