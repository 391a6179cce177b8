#include "tickets/number_text.h"

#include <cstdio>

namespace deskrelay::tickets {

std::string fixed1(double v) {
  // The process never changes LC_NUMERIC, so the mark is always a point.
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');  // values beyond 1e29
  std::snprintf(big.data(), big.size(), "%.1f", v);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace deskrelay::tickets
