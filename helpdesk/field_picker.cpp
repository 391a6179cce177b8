// FieldPicker: extractField of several names in one pass over a block
// (contract in extract.h). The speed-ups (tag lengths as a filter, ASCII
// names compared a word at a time, bytes classified sixty-four at a time)
// never change a value: a name that does not fit them goes through
// extractField, and each name keeps the state a separate extractField has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/field_match.h"

namespace deskrelay::helpdesk {

using scan::ByteCursor;
using scan::cleanValueView;
using scan::loadWord;
using scan::lowerAscii;
using scan::matchCI;
using scan::npos;

namespace {

// text[0..n) equals the lowered ASCII name, ignoring ASCII case; text is
// known to be ASCII. caseBits holds 0x20 where the name has a letter: a
// text byte with that bit set equals the lowered letter exactly when the
// byte is the letter in either case, and elsewhere bytes compare exactly.
// Compared a word at a time, the last word overlapping the one before.
inline bool asciiEqualsLowered(const char* text, const char* lowered, const char* caseBits,
                               size_t n) {
  auto same = [&]<class W>(W, size_t i) {
    return (loadWord<W>(text + i) | loadWord<W>(caseBits + i)) == loadWord<W>(lowered + i);
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same(uint64_t(), i)) return false;
    }
    return same(uint64_t(), n - 8);
  }
  if (n >= 4) return same(uint32_t(), 0) && same(uint32_t(), n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (char(text[i] | caseBits[i]) != lowered[i]) return false;
  }
  return true;
}

// Names a FieldPicker group takes: ASCII, holding no '>' (so that a tag
// they match ends at the first '>' after the tag's '<') and shorter than
// kMaxPassName (so that candidates can be told by their length).
constexpr size_t kMaxPassName = 64;
bool passName(std::string_view name) {
  return name.size() < kMaxPassName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80 && c != '>';
         });
}

}  // namespace

// Up to 32 names scanned together. Every '<' is paired with the first '>'
// after it; with names that pass passName, "<name>" or "</name>" at a '<'
// can match only if it ends at that '>'. For ASCII tag text that means the
// same length, so each '<' costs two table look-ups, and only a name of the
// right length is compared; tag text reaching non-ASCII bytes (which may
// fold: KELVIN SIGN, LONG S) is compared in full with every candidate.
struct FieldPicker::Group {
  static constexpr size_t kMax = 32;
  size_t count = 0;
  size_t index[kMax];               // into the picker's names
  std::string lowered[kMax];        // ASCII lower case
  std::string caseBits[kMax];       // 0x20 at each letter of the name, else 0
  uint32_t byLength[kMaxPassName];  // bit k: name k has this length

  // For each name whose index is below `limit` and that is found,
  // found(index, raw value) once, in the order the values complete.
  template <class Found>
  void scan(std::string_view block, std::span<const std::string> names, size_t limit,
            Found&& found) const;
};

template <class Found>
void FieldPicker::Group::scan(std::string_view block, std::span<const std::string> names,
                              size_t limit, Found&& found) const {
  uint32_t wanted = 0;
  for (size_t k = 0; k < count; ++k) {
    if (index[k] < limit) wanted |= uint32_t(1) << k;
  }
  if (wanted == 0) return;
  const size_t n = block.size();
  char tail[64] = {};
  std::memcpy(tail, block.data() + (n & ~size_t(63)), n & 63);
  ByteCursor<'<'> lt(block.data(), n, tail);
  ByteCursor<'>'> gt(block.data(), n, tail);
  ByteCursor<0> high(block.data(), n, tail);
  // Each name keeps its own state: its value lies between its first opening
  // tag and the first closing tag at or after that tag's end, exactly as a
  // separate extractField finds them, however the fields overlap.
  size_t open[kMax];  // where the value starts, for names in openBits
  uint32_t openBits = 0, doneBits = 0;
  for (size_t p = lt.find(0); p != npos; p = lt.find(p + 1)) {
    const size_t q = gt.find(p + 1);
    if (q == npos) break;  // no tag closes any more
    const bool nonAscii = high.find(p + 1) < q;
    auto isName = [&](size_t from, size_t k) {
      if (!nonAscii) {
        return asciiEqualsLowered(block.data() + from, lowered[k].data(), caseBits[k].data(),
                                  lowered[k].size());
      }
      return matchCI(block, from, names[index[k]]) == q;
    };
    const size_t len = q - p - 1;  // of the tag text
    auto withLength = [&](size_t l) {
      return nonAscii ? wanted : (l < kMaxPassName ? byLength[l] : 0);
    };
    for (uint32_t m = withLength(len) & wanted & ~openBits; m != 0; m &= m - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      if (isName(p + 1, k)) {
        open[k] = q + 1;
        openBits |= uint32_t(1) << k;
      }
    }
    if (len == 0 || block[p + 1] != '/') continue;
    for (uint32_t m = withLength(len - 1) & openBits & ~doneBits; m != 0; m &= m - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      // The closing tag starts at or after the opening tag's end (implied
      // here by the lengths, kept as the rule it stands for).
      if (p >= open[k] && isName(p + 2, k)) {
        found(index[k], block.substr(open[k], p - open[k]));
        doneBits |= uint32_t(1) << k;
      }
    }
    if (doneBits == wanted) break;
  }
}

FieldPicker::FieldPicker(std::span<const std::string_view> names)
    : names_(names.begin(), names.end()) {
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    if (!passName(name)) {
      alone_.push_back(i);
      continue;
    }
    if (groups_.empty() || groups_.back().count == Group::kMax) {
      groups_.emplace_back();
      std::fill(std::begin(groups_.back().byLength), std::end(groups_.back().byLength), 0);
    }
    Group& g = groups_.back();
    const size_t k = g.count++;
    g.index[k] = i;
    for (char c : name) {
      g.lowered[k] += lowerAscii(c);
      g.caseBits[k] += (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') ? char(0x20) : char(0);
    }
    g.byLength[name.size()] |= uint32_t(1) << k;
  }
}

FieldPicker::~FieldPicker() = default;
FieldPicker::FieldPicker(FieldPicker&&) noexcept = default;
FieldPicker& FieldPicker::operator=(FieldPicker&&) noexcept = default;

void FieldPicker::pick(std::string_view block, std::span<std::string_view> views,
                       std::span<std::string> storage) const {
  const size_t limit = std::min(views.size(), storage.size());
  for (const Group& g : groups_) {
    for (size_t k = 0; k < g.count; ++k) {
      if (g.index[k] < limit) views[g.index[k]] = {};
    }
    g.scan(block, names_, limit, [&](size_t i, std::string_view raw) {
      views[i] = cleanValueView(raw, storage[i]);
    });
  }
  for (size_t i : alone_) {
    if (i < limit) views[i] = storage[i] = extractField(block, names_[i]);
  }
}


}  // namespace deskrelay::helpdesk
