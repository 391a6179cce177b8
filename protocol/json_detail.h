// Constants and the JSON white space test shared by the reader and writer. Internal
// to protocol/json*.cpp.
#ifndef DESKRELAY_PROTOCOL_JSON_DETAIL_H_
#define DESKRELAY_PROTOCOL_JSON_DETAIL_H_

#include <cstddef>
#include <string_view>

namespace deskrelay::protocol::json::detail {

inline constexpr char kHex[] = "0123456789abcdef";
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

inline bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace deskrelay::protocol::json::detail

#endif  // DESKRELAY_PROTOCOL_JSON_DETAIL_H_
