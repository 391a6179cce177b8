/*
 * Builds the JSON-RPC lines that the end-to-end tests send, takes the answers apart, and sets up
 * what the tests run against. A Simulator starts first and prints its endpoint; that URL goes
 * through helpDeskEnv() into the environment of a deskrelay run, whose output splitLines() and the
 * answer readers then turn into checkable values. Both answer readers rest on jsonStringAt(), a
 * small decoder that reads one string in the middle of a line. SimDb looks at the simulator's
 * database file directly, past both programs.
 */
#include "tests/support/e2e.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "text/utf8.h"

namespace deskrelay::testing {
namespace {

// Port 0 lets the system pick a free port, so simulators can run side by side; the number is known
// from the printed endpoint. The caller's options come after these.
std::vector<std::string> simulatorArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {simulatorBinary(), "--port", "0", "--until-stdin-closes"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::vector<std::string> splitLines(const std::string& out) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < out.size()) {
    size_t lf = out.find('\n', start);
    // A last line without '\n' ends at the end of the text; `start` then lands one past it and
    // stops the loop. "a\n\nb" gives "a", "" and "b".
    if (lf == std::string::npos) lf = out.size();
    v.push_back(out.substr(start, lf - start));
    start = lf + 1;
  }
  return v;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20; they pass through
  // unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Reads up to the closing quote and ignores what follows, so callers can point it into the middle
// of a line. Reaching the end of the text without that quote is malformed.
std::optional<std::string> jsonStringAt(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  // Four hex digits as a number, "00e9" giving 233. -1 can mark bad or missing digits because a
  // real value lies between 0 and 0xFFFF.
  auto hex4 = [&](size_t at) -> long {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int c = std::tolower(static_cast<unsigned char>(s[k]));
      if (!std::isxdigit(c)) return -1;
      v = v * 16 + (std::isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    return v;
  };
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        long cp = hex4(i + 1);
        if (cp < 0) return std::nullopt;
        // Leaves i on the last digit; the loop's own increment then moves past it.
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          const long lo = hex4(i + 3);
          if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 6;
        }
        text::appendUtf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: out += s[i];
    }
  }
  return std::nullopt;
}

std::string toolCallLine(long long id, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":" + params + "}\n";
}

std::string toolCallLine(long long id, const std::string& name, const std::string& arguments) {
  return toolCallLine(id, "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}");
}

std::string pingLine(const std::string& id) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"ping\"}\n";
}

std::string pingAnswer(const std::string& id) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{}}";
}

ToolAnswer toolAnswer(std::string_view line, long long id) {
  ToolAnswer a;
  // Compared byte for byte, so the order of the keys matters: "text" has to come before "type".
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                           ",\"result\":{\"content\":[{\"text\":";
  if (!line.starts_with(head)) return a;
  auto text = jsonStringAt(line, head.size());
  if (!text) return a;
  a.text = std::move(*text);
  // An error answer ends with isError true, while a successful one leaves the field out. With any
  // other ending `parsed` stays false, although `text` is already filled.
  a.isError = line.ends_with(",\"type\":\"text\"}],\"isError\":true}}");
  a.parsed = a.isError || line.ends_with(",\"type\":\"text\"}]}}");
  return a;
}

ToolAnswer anyToolAnswer(std::string_view line) {
  ToolAnswer a;
  const std::string_view key = "\"content\":[{\"text\":";
  const size_t content = line.find(key);
  if (content == std::string_view::npos) return a;
  if (auto text = jsonStringAt(line, content + key.size())) {
    a.parsed = true;
    a.text = std::move(*text);
  }
  // Text inside the answer cannot trigger this by accident: its quotes are escaped, so it would
  // read \"isError\":true.
  a.isError = line.find("\"isError\":true") != std::string_view::npos;
  return a;
}

Simulator::Simulator(const std::vector<std::string>& args, Stream log) {
  std::string why;
  process = Process::start({simulatorArgv(args), {}, Stream::pipe(), Stream::pipe(), std::move(log)}, &why);
  // Generating a large database takes a while; only a hang reaches this.
  if (!process) {
    ADD_FAILURE() << why;
  } else if (!process->readLine(url, Clock::now() + std::chrono::seconds(60))) {
    ADD_FAILURE() << "the simulator printed no endpoint";
    // An empty url is how the rest of the test can tell that no simulator is there, since
    // ADD_FAILURE does not stop it.
    url.clear();
  }
}

int Simulator::port() const {
  const size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

std::vector<std::string> loopbackOnlyEnv() {
  // An entry with nothing after the '=' removes the variable from the child's environment instead
  // of setting it empty.
  return {"SSL_CERT_FILE=", "SSL_CERT_DIR=", "HTTP_PROXY=", "http_proxy=",
          "HTTPS_PROXY=",   "https_proxy=",  "ALL_PROXY=",  "all_proxy="};
}

std::vector<std::string> helpDeskEnv(const std::string& url, const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"QUALITOR_URL=" + url, "QUALITOR_USER=demo", "QUALITOR_PASS=demo"};
  // Appended last because, when the environment is merged, a later entry replaces an earlier one
  // of the same name.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

RunResult runDeskrelay(const std::string& url, const std::string& input,
                       const std::vector<std::string>& extra, std::chrono::milliseconds limit) {
  return runProcess({deskrelayBinary()}, input, helpDeskEnv(url, extra), limit);
}

std::string makeTempDir(const std::string& prefix) {
  std::string path = prefix + "-XXXXXX";
  // mkdtemp writes the unique letters over the X's in place, so it needs the string's own buffer.
  return mkdtemp(path.data()) != nullptr ? path : "";
}

RunResult makeCertificate(const std::string& san, const std::string& certPath,
                          const std::string& keyPath) {
  return runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                     "/CN=" + san.substr(san.find(':') + 1), "-addext", "subjectAltName=" + san,
                     "-keyout", keyPath, "-out", certPath},
                    "", {}, std::chrono::seconds(30));
}

SimDb::SimDb(const std::string& path)
    : ok_(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {}

// Right after a failed open too: SQLite may still hand out a handle that has to be closed, and
// closing a null one does nothing.
SimDb::~SimDb() { sqlite3_close(db_); }

std::vector<std::vector<std::string>> SimDb::rows(const std::string& sql,
                                                  const std::vector<std::string>& params) const {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_) << "\n" << sql;
  // Also reached when `sql` holds no statement, as with a blank text: that prepares without error
  // but yields none.
  if (st == nullptr) return out;
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the text.
    sqlite3_bind_text(st, int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const auto* t = sqlite3_column_text(st, c);
      // The text is fetched before its size, so the size is that of the converted text. Giving the
      // length keeps zero bytes inside a value, and a NULL has length 0.
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(st, c)));
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return out;
}

std::string SimDb::scalar(const std::string& sql, const std::vector<std::string>& params) const {
  const auto r = rows(sql, params);
  return r.empty() || r[0].empty() ? "" : r[0][0];
}

}  // namespace deskrelay::testing
