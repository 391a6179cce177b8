// printf into a std::string, of whatever length the text takes: "%.0f" of a
// huge value runs to hundreds of digits. The process never changes
// LC_NUMERIC, so the decimal mark is always a point.
#ifndef DESKRELAY_TEXT_FORMAT_H_
#define DESKRELAY_TEXT_FORMAT_H_

#include <string>

namespace deskrelay::text {

// Appends the text of `fmt` and its arguments to `out`; on an encoding
// error (which no numeric conversion has) appends nothing.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* fmt, ...);

}  // namespace deskrelay::text

#endif  // DESKRELAY_TEXT_FORMAT_H_
