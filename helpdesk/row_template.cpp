// RowTemplate (row_template.h). Why a row read from the escaped text gives
// what the general path gives: every '<' of the decoded row is the '<' of
// one of the template's tags, since the texts between them hold none, and
// with names of plain ASCII the patterns of extractField and
// <dataitem>([\s\S]*?)</dataitem> only ever match at a '<' with the tag
// that follows it; so which text each name reads depends on the tags
// alone, and learn() asks the picker itself, on the taught row with its
// texts replaced by markers. Each text decodes on its own: the tags around
// it are whole entities ("&lt;", "&gt;"), which no entity of the text can
// run into, so the decoding of the row is the tags and the decoded texts.
// A text that no name reads and that is white space in the taught row (the
// layout between tags) is compared as fixed bytes; a row laid out otherwise
// goes the general way.
#include "helpdesk/row_template.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "helpdesk/byte_search.h"
#include "helpdesk/field_match.h"
#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk::scan {
namespace {

constexpr std::string_view kEscapedItemClose = "&lt;/dataitem&gt;";

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool plainName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!nameByte(c)) return false;
  }
  return true;
}

// a[0..n) == b[0..n), sixteen bytes at a time (both readable for n bytes).
inline bool sameBytes(const char* a, const char* b, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(load16(a + i), load16(b + i))) != 0xFFFF) return false;
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(load16(a + n - 16), load16(b + n - 16))) == 0xFFFF;
  }
#endif
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (loadWord<uint64_t>(a + i) != loadWord<uint64_t>(b + i)) return false;
    }
    return loadWord<uint64_t>(a + n - 8) == loadWord<uint64_t>(b + n - 8);
  }
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

bool RowTemplate::learn(std::string_view block, const FieldPicker& picker,
                        std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (!plainName(name)) return false;
  }
  // The block as texts and tags: texts[k] comes before tags[k].
  std::vector<std::string_view> texts, tags;
  std::string synthetic;
  size_t i = 0;
  for (;;) {
    const size_t lt = block.find('<', i);
    texts.push_back(block.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    synthetic.append("#").append(std::to_string(texts.size() - 1)).append("#");
    if (lt == std::string_view::npos) break;
    size_t gt = lt + 1;
    if (gt < block.size() && block[gt] == '/') ++gt;
    const size_t nameStart = gt;
    while (gt < block.size() && nameByte(block[gt])) ++gt;
    if (gt == nameStart || gt >= block.size() || block[gt] != '>') return false;
    tags.push_back(block.substr(lt + 1, gt - lt - 1));
    synthetic.append(block.substr(lt, gt - lt + 1));
    i = gt + 1;
  }

  // Which text each name reads, by the picker itself.
  std::vector<std::string_view> views(names.size());
  std::vector<std::string> storage(names.size());
  picker.pick(synthetic, views, storage);
  std::vector<int> textOf(names.size(), -1);
  std::vector<bool> read(texts.size(), false);
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string_view v = views[k];
    if (v.empty()) continue;  // no such field: "" whatever the texts
    if (v.size() < 3 || v.front() != '#' || v.back() != '#') return false;
    size_t t = 0;
    for (char c : v.substr(1, v.size() - 2)) {
      if (c < '0' || c > '9') return false;
      t = t * 10 + static_cast<size_t>(c - '0');
    }
    if (t >= texts.size()) return false;
    textOf[k] = static_cast<int>(t);
    read[t] = true;
  }

  // A text no name reads that is ASCII white space (the layout between
  // tags) joins the tags around it as fixed bytes; the others vary.
  std::vector<std::string> lits(1);
  std::vector<int> varOfText(texts.size(), -1);
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string_view text = texts[t];
    const bool layout = !read[t] && std::all_of(text.begin(), text.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    if (layout) {
      lits.back().append(text);
    } else {
      varOfText[t] = static_cast<int>(lits.size()) - 1;
      lits.emplace_back();
    }
    if (t < tags.size()) {
      lits.back().append("&lt;").append(tags[t]).append("&gt;");
    }
  }
  lits.back().append(kEscapedItemClose);
  std::vector<int> varOf(names.size(), -1);
  for (size_t k = 0; k < names.size(); ++k) {
    if (textOf[k] >= 0) varOf[k] = varOfText[static_cast<size_t>(textOf[k])];
  }
  lits_ = std::move(lits);
  varOf_ = std::move(varOf);
  vars_.assign(lits_.size() - 1, {});
  amp_.assign(lits_.size() - 1, false);
  return true;
}

size_t RowTemplate::match(std::string_view e, size_t pos, std::span<std::string_view> views,
                          std::span<std::string> storage) const {
  const char* const d = e.data();
  const size_t n = e.size();
  size_t i = pos + kEscapedItemOpen.size();
  // The fixed bytes after the opening, then each varying text and the
  // fixed bytes after it (which start with a tag, so with '&').
  const std::string& first = lits_[0];
  if (n - i < first.size()) return kRowRunsOn;
  if (!sameBytes(d + i, first.data(), first.size())) return npos;
  i += first.size();
  for (size_t v = 0; v < vars_.size(); ++v) {
    const std::string& lit = lits_[v + 1];
    const size_t start = i;
    bool amp = false;
    for (;;) {
      i = nextSpecial(d, i, n);
      if (i == n) return kRowRunsOn;
      if (d[i] == '<') return npos;  // a raw '<' in a text
      if (n - i < lit.size()) {
        if (std::memcmp(d + i, lit.data(), n - i) == 0) return kRowRunsOn;
      } else if (sameBytes(d + i, lit.data(), lit.size())) {
        break;
      }
      amp = true;
      ++i;
    }
    const std::string_view text = e.substr(start, i - start);
    // "&lt;" in a text would be a '<' of the decoded row: the tags would differ.
    if (amp && findLit(text, 0, "&lt;") != npos) return npos;
    vars_[v] = text;
    amp_[v] = amp;
    i += lit.size();
  }
  const size_t count = std::min(varOf_.size(), std::min(views.size(), storage.size()));
  for (size_t k = 0; k < count; ++k) {
    const int v = varOf_[k];
    if (v < 0) {
      views[k] = std::string_view();
    } else if (!amp_[static_cast<size_t>(v)]) {
      views[k] = trimValue(vars_[static_cast<size_t>(v)]);
    } else {
      decoded_.clear();
      decodeEntitiesInto(vars_[static_cast<size_t>(v)], decoded_);
      cleanValueInto(decoded_, storage[k]);
      views[k] = storage[k];
    }
  }
  return i;
}

}  // namespace deskrelay::helpdesk::scan
