// appendf (contract in format.h): one pass into a stack buffer, a second
// into the string's own room when the text is longer.
#include "text/format.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace deskrelay::text {

void appendf(std::string& out, const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  const auto len = static_cast<size_t>(n);
  if (len < sizeof small) {
    out.append(small, len);
    return;
  }
  const size_t base = out.size();
  out.resize(base + len + 1);  // vsnprintf writes the terminating NUL too
  va_start(ap, fmt);
  std::vsnprintf(out.data() + base, len + 1, fmt, ap);
  va_end(ap);
  out.resize(base + len);
}

}  // namespace deskrelay::text
