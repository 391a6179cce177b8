// Unicode helpers shared by the scanners: UTF-8 decoding with one-byte
// resynchronisation (a byte that is not valid UTF-8 is one character of its
// own), the White_Space property and the simple lowercase mapping.
#ifndef DESKRELAY_HELPDESK_TEXT_H_
#define DESKRELAY_HELPDESK_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace deskrelay::helpdesk::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t cp;  // kInvalid for a byte that does not start a valid sequence
  size_t len;   // bytes taken: 1 for an invalid byte
};

// The character at s[i] (i < s.size()).
Decoded decodeAt(std::string_view s, size_t i);

// Appends the UTF-8 encoding of cp.
void appendUtf8(std::string& out, char32_t cp);

// Unicode White_Space (Unicode 14): TAB..CR, SPACE, NEL, NBSP, OGHAM SPACE
// MARK, EN QUAD..HAIR SPACE, LINE/PARAGRAPH SEPARATOR, NNBSP, MMSP,
// IDEOGRAPHIC SPACE.
bool isWhiteSpace(char32_t cp);

// Unicode simple lowercase mapping (UnicodeData.txt field 13, Unicode 14,
// complete: 1407 non-ASCII mappings in 181 runs; U+0130 -> U+0069,
// U+212A -> U+006B). Code points without a mapping map to themselves.
char32_t simpleLower(char32_t cp);

// Every character through simpleLower; ASCII is the fast path; bytes that
// are not valid UTF-8 are copied unchanged.
std::string lowerText(std::string_view s);

}  // namespace deskrelay::helpdesk::text

#endif  // DESKRELAY_HELPDESK_TEXT_H_
