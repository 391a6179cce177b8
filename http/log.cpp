#include "http/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace deskrelay::http {

namespace {

constexpr size_t kFieldLimit = 100;

void appendField(std::string& out, std::string_view s) {
  out.push_back(' ');
  if (s.empty()) {
    out.push_back('-');
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const bool cut = s.size() > kFieldLimit;
  if (cut) s = s.substr(0, kFieldLimit);
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (cut) out += "...";
}

}  // namespace

std::string formatLogLine(const LogEntry& e) {
  std::string out;
  out.reserve(160);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.when.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms.count() % 1000));
  out += stamp;
  appendField(out, e.client);
  appendField(out, e.httpMethod);
  appendField(out, e.path);
  appendField(out, e.rpcMethod);
  appendField(out, e.tool);
  out += ' ';
  out += std::to_string(e.status);
  char dur[32];
  std::snprintf(dur, sizeof dur, " %.3fms", static_cast<double>(e.duration.count()) / 1000.0);
  out += dur;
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
