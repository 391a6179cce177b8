// What the field readers share: the (?i) comparison of a tag name and the
// cleaning of a raw value (trimmed of Unicode White_Space, then entities
// decoded). Internal to the field readers (fields.cpp, field_picker.cpp);
// inline, since both run in the readers' inner loops.
#ifndef DESKRELAY_HELPDESK_FIELD_MATCH_H_
#define DESKRELAY_HELPDESK_FIELD_MATCH_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/scanners.h"
#include "text/case.h"
#include "text/space.h"
#include "text/utf8.h"

namespace deskrelay::helpdesk::scan {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Matches pat at text[pos..] ignoring case as RE2's (?i) does (see
// extractField); the end of the match, or npos.
inline size_t matchCI(std::string_view t, size_t pos, std::string_view pat) {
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

inline bool asciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// trimSpace, without its call for the usual value that starts and ends with
// an ASCII byte that is not white space: such a byte is a whole character
// (never part of a longer encoding), so trimSpace would keep the text as is.
inline std::string_view trimValue(std::string_view raw) {
  if (!raw.empty()) {
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    if (first < 0x80 && last < 0x80 && !asciiSpace(first) && !asciiSpace(last)) return raw;
  }
  return text::trimSpace(raw);
}

// Decoded, trimmed value. Trimming first is the same: white space is never
// part of an entity and decoding never makes any.
inline std::string cleanValue(std::string_view raw) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) return std::string(t);
  return decodeEntities(t);
}

// cleanValue into out, whose storage is reused.
inline void cleanValueInto(std::string_view raw, std::string& out) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) {
    out.assign(t);
    return;
  }
  out.clear();
  decodeEntitiesInto(t, out);
}

// cleanValue as a view: into raw when nothing needs decoding, else into
// storage, which holds the decoded value.
inline std::string_view cleanValueView(std::string_view raw, std::string& storage) {
  const std::string_view t = trimValue(raw);
  if (!holdsAmp(t)) return t;
  storage.clear();
  decodeEntitiesInto(t, storage);
  return storage;
}

}  // namespace deskrelay::helpdesk::scan

#endif  // DESKRELAY_HELPDESK_FIELD_MATCH_H_
