// traceparent reading (W3C Trace Context, level 1 and its forward rule).
#include "protocol/trace_context.h"

#include <algorithm>

namespace deskrelay::protocol {

namespace {

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool allZeros(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

}  // namespace

std::optional<std::string> traceIdOf(std::string_view tp) {
  // 2 + 1 + 32 + 1 + 16 + 1 + 2
  constexpr size_t kLength = 55;
  if (tp.size() < kLength || tp[2] != '-' || tp[35] != '-' || tp[52] != '-') return std::nullopt;
  const std::string_view version = tp.substr(0, 2), traceId = tp.substr(3, 32),
                         parentId = tp.substr(36, 16), flags = tp.substr(53, 2);
  if (!lowerHex(version) || !lowerHex(traceId) || !lowerHex(parentId) || !lowerHex(flags)) {
    return std::nullopt;
  }
  if (version == "ff" || allZeros(traceId) || allZeros(parentId)) return std::nullopt;
  // Version 00 has exactly these fields; a later one may add "-..." after them.
  if (tp.size() > kLength && (version == "00" || tp[kLength] != '-')) return std::nullopt;
  return std::string(traceId);
}

}  // namespace deskrelay::protocol
