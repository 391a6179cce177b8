// What every reader of header values needs of HTTP's syntax: the optional
// white space (spaces and tabs) around a value, and the ASCII
// case-insensitive match of tokens such as schemes, codings and media
// types (Beast's own).
#ifndef DESKRELAY_HTTP_HEADER_TEXT_H_
#define DESKRELAY_HTTP_HEADER_TEXT_H_

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace deskrelay::http {

inline std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals({a.data(), a.size()}, {b.data(), b.size()});
}

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_HEADER_TEXT_H_
