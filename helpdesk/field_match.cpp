// The (?i) comparison of tag names for the field readers (field_match.h).
#include "helpdesk/field_match.h"

#include "text/case.h"
#include "text/utf8.h"

namespace deskrelay::helpdesk::scan {

size_t matchCI(std::string_view t, size_t pos, std::string_view pat) {
  for (size_t k = 0; k < pat.size();) {
    if (pos >= t.size()) return npos;
    const unsigned char tb = static_cast<unsigned char>(t[pos]);
    const unsigned char pb = static_cast<unsigned char>(pat[k]);
    if (tb < 0x80 && pb < 0x80) {  // the fast path
      if (lowerAscii(char(tb)) != lowerAscii(char(pb))) return npos;
      ++pos, ++k;
      continue;
    }
    const text::Decoded td = text::decodeAt(t, pos);
    const text::Decoded pd = text::decodeAt(pat, k);
    if (td.cp == text::kInvalid || pd.cp == text::kInvalid) {
      if (td.cp != pd.cp || tb != pb) return npos;  // an invalid byte matches only itself
    } else if (td.cp != pd.cp && text::foldCase(td.cp) != text::foldCase(pd.cp)) {
      return npos;
    }
    pos += td.len;
    k += pd.len;
  }
  return pos;
}

}  // namespace deskrelay::helpdesk::scan
