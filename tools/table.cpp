/*
 * Puts a prefix before a body's error, whether returned or thrown; guarded catches the throws.
 */
#include "tools/table.h"

#include "tools/call.h"

namespace deskrelay::tools {

ToolOutcome withErrorPrefix(std::string_view prefix, const std::function<ToolOutcome()>& body) {
  ToolOutcome r = guarded(body);
  if (!r) return std::unexpected(std::string(prefix) + r.error());
  return r;
}

}  // namespace deskrelay::tools
