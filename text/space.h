// Unicode White_Space: the property and trimming by it. A byte that is not
// valid UTF-8 is never white space, and trimming stops at it.
#ifndef DESKRELAY_TEXT_SPACE_H_
#define DESKRELAY_TEXT_SPACE_H_

#include <string_view>

namespace deskrelay::text {

// Unicode White_Space (Unicode 14): TAB..CR, SPACE, NEL, NBSP, OGHAM SPACE
// MARK, EN QUAD..HAIR SPACE, LINE/PARAGRAPH SEPARATOR, NNBSP, MMSP,
// IDEOGRAPHIC SPACE.
bool isWhiteSpace(char32_t cp);

// s without the White_Space characters at either end (a view into s).
std::string_view trimSpace(std::string_view s);

}  // namespace deskrelay::text

#endif  // DESKRELAY_TEXT_SPACE_H_
