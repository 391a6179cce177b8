// Quoting of values placed into Transact-SQL string literals.
#ifndef DESKRELAY_HELPDESK_QUOTING_H_
#define DESKRELAY_HELPDESK_QUOTING_H_

#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::helpdesk {

// Every ' doubled; nothing else changes (LIKE wildcards keep their meaning).
std::string safeSQLString(std::string_view s);

// The items between commas, each trimmed of Unicode white space; empty items kept.
std::vector<std::string> splitList(std::string_view s);

// splitList items, each through safeSQLString and in single quotes, joined by ",".
std::string quotedList(std::string_view s);

// Ready names, each through safeSQLString and in single quotes, joined by ",".
std::string quoteNames(const std::vector<std::string>& names);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_QUOTING_H_
