#include "http/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "protocol/json.h"
#include "text/utf8.h"

namespace deskrelay::http {

namespace {

namespace json = protocol::json;

constexpr size_t kFieldLimit = 100;

// A character a terminal or a reader could take for layout rather than
// text: it could break a line or reorder what follows it.
bool isLayoutControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// The field cut to at most kFieldLimit bytes without splitting a
// character; `cut` tells whether anything went.
std::string_view limited(std::string_view s, bool& cut) {
  cut = s.size() > kFieldLimit;
  if (!cut) return s;
  size_t end = 0;
  while (end < s.size()) {
    const size_t len = text::decodeAt(s, end).len;
    if (end + len > kFieldLimit) break;
    end += len;
  }
  return s.substr(0, end);
}

void appendField(std::string& out, std::string_view s) {
  out.push_back(' ');
  if (s.empty()) {
    out.push_back('-');
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  bool cut = false;
  s = limited(s, cut);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"') {
        escape(c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const text::Decoded d = text::decodeAt(s, i);
    if (d.cp == text::kInvalid || isLayoutControl(d.cp)) {
      for (size_t k = 0; k < d.len; ++k) escape(static_cast<unsigned char>(s[i + k]));
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  if (cut) out += "...";
}

std::string stamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms.count() % 1000));
  return buf;
}

std::string millis(std::chrono::microseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

json::Data textOrNull(std::string_view s) {
  if (s.empty()) return nullptr;
  bool cut = false;
  std::string v(limited(s, cut));
  if (cut) v += "...";
  return json::Data(std::move(v));
}

std::string formatJson(const LogEntry& e) {
  json::Data o = json::Data::object({
      {"time", stamp(e.when)},
      {"client", textOrNull(e.client)},
      {"http_method", textOrNull(e.httpMethod)},
      {"path", textOrNull(e.path)},
      {"rpc_method", textOrNull(e.rpcMethod)},
      {"tool", textOrNull(e.tool)},
      {"status", e.status},
      {"duration_ms", json::Data::raw(millis(e.duration))},
      {"caller", textOrNull(e.caller)},
      {"helpdesk_ms", json::Data::raw(millis(e.helpdeskTime))},
      {"result_bytes", static_cast<int64_t>(e.resultBytes)},
      {"trace_id", textOrNull(e.traceId)},
      {"protocol_version", textOrNull(e.protocolVersion)},
  });
  std::string out = o.encode();
  out.push_back('\n');
  return out;
}

}  // namespace

std::expected<LogFormat, std::string> parseLogFormat(std::string_view name) {
  if (name == "text") return LogFormat::Text;
  if (name == "json") return LogFormat::Json;
  return std::unexpected(std::string("--log-format must be text or json"));
}

std::string formatLogLine(const LogEntry& e, LogFormat format) {
  if (format == LogFormat::Json) return formatJson(e);
  std::string out;
  out.reserve(160);
  out += stamp(e.when);
  appendField(out, e.client);
  appendField(out, e.httpMethod);
  appendField(out, e.path);
  appendField(out, e.rpcMethod);
  appendField(out, e.tool);
  out += ' ';
  out += std::to_string(e.status);
  out += ' ';
  out += millis(e.duration);
  out += "ms";
  appendField(out, e.caller);
  out.push_back('\n');
  return out;
}

void writeLogLine(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n > 0) {
      line.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace deskrelay::http
