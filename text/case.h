// Letter case: Unicode simple lowercase of a character and of a text, and
// the fold that case-insensitive comparison keys on. Bytes that are not
// valid UTF-8 are never changed.
#ifndef DESKRELAY_TEXT_CASE_H_
#define DESKRELAY_TEXT_CASE_H_

#include <string>
#include <string_view>

namespace deskrelay::text {

// Unicode simple lowercase mapping (UnicodeData.txt field 13, Unicode 14,
// complete: 1407 non-ASCII mappings in 181 runs; U+0130 -> U+0069,
// U+212A -> U+006B). Code points without a mapping, and kInvalid, map to
// themselves.
char32_t simpleLower(char32_t cp);

// Every character through simpleLower; ASCII is the fast path; bytes that
// are not valid UTF-8 are copied unchanged.
std::string lowerText(std::string_view s);

// The key two characters share exactly when RE2's (?i) lets an ASCII
// letter meet them, and otherwise when they have the same simple
// lowercase: simpleLower, except that U+017F LONG S folds to 's' (as
// U+212A KELVIN SIGN reaches 'k' through its lowercase) and U+0130 folds
// with nothing but itself.
char32_t foldCase(char32_t cp);

}  // namespace deskrelay::text

#endif  // DESKRELAY_TEXT_CASE_H_
