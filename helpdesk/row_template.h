// A speed-up of the row stream (rows.cpp) for answers whose rows share one
// shape. A row read the general way teaches the sequence of its tags; a
// later row whose escaped text has exactly those tags, in that order, with
// texts between them that hold no '<' once decoded, is read straight from
// the escaped bytes: its field values are the texts that the same picker
// read on the taught row, each decoded only when it holds '&'. What the
// template cannot prove it handles is left to the general path, so every
// value is the one the general path gives, byte for byte. Internal to
// rows.cpp and its tests.
#ifndef DESKRELAY_HELPDESK_ROW_TEMPLATE_H_
#define DESKRELAY_HELPDESK_ROW_TEMPLATE_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/extract.h"

namespace deskrelay::helpdesk::scan {

// How a row starts in the escaped result text.
inline constexpr std::string_view kEscapedItemOpen = "&lt;dataitem&gt;";

// What match() gives for a row that may have the shape but does not end
// inside the text it was given.
inline constexpr size_t kRowRunsOn = std::string_view::npos - 1;

// The first '&' or '<' of d[i..n), or n.
inline size_t nextSpecial(const char* d, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<');
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt))));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i) {
    if (d[i] == '&' || d[i] == '<') return i;
  }
  return n;
}

class RowTemplate {
 public:
  // Learns the shape of `block` (a row block as the general path hands it
  // out, decoded) for the first `names` names of `picker`. Keeps the
  // template it had, and gives false, when the block's tags are not all
  // plain ("<" then an optional "/", ASCII letters, digits or "_", then
  // ">"), or when the picker's value for a name is not one whole text
  // between two tags.
  bool learn(std::string_view block, const FieldPicker& picker, std::span<const std::string_view> names);
  bool ready() const { return !lits_.empty(); }

  // The row whose escaped text starts at e[pos] (with kEscapedItemOpen),
  // read into views/storage as FieldPicker::pick would from its block:
  // the position just past the row; npos when the row does not have the
  // template's shape, kRowRunsOn when it does not end inside `e`.
  size_t match(std::string_view e, size_t pos, std::span<std::string_view> views,
               std::span<std::string> storage) const;

 private:
  // Fixed bytes and varying texts alternate: lits_[v] comes before text v,
  // and the last ends with "&lt;/dataitem&gt;".
  std::vector<std::string> lits_;
  std::vector<int> varOf_;  // per name: the varying text it reads, or -1 for none
  mutable std::vector<std::string_view> vars_;  // the last row's texts, escaped
  mutable std::vector<bool> amp_;               // ... and whether each holds '&'
  mutable std::string decoded_;
};

}  // namespace deskrelay::helpdesk::scan

#endif  // DESKRELAY_HELPDESK_ROW_TEMPLATE_H_
