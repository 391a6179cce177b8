// Binding a JSON object's members to fields, by name without regard to case.
#include "protocol/json.h"

#include <cstdint>
#include <string>

namespace deskrelay::protocol::json {

// ---------------------------------------------------------------------------
// Binding

bool nameMatches(std::string_view name, std::string_view field) {
  // Byte offset into name. Each letter of field uses up one to three bytes of it, so the two
  // lengths can differ: KELVIN SIGN plus "ey" against "key" moves i through 0, 3, 4 and 5, and 5
  // is the size.
  size_t i = 0;
  for (char fc : field) {
    if (i >= name.size()) return false;
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      unsigned char lc = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
      if (lc != static_cast<unsigned char>(fc)) return false;
      ++i;
      continue;
    }
    // The only non-ASCII characters whose simple case fold is an ASCII
    // letter: U+212A KELVIN SIGN (k) and U+017F LONG S (s).
    if (fc == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
      continue;
    }
    if (fc == 's' && name.substr(i, 2) == "\xC5\xBF") {
      i += 2;
      continue;
    }
    return false;
  }
  // Bytes left over mean that name is longer: "methods" against "method" stops at 6 of 7.
  return i == name.size();
}

bool bindFields(Value v, std::span<const Field> fields) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  bool fits = true;
  for (Value m = v.first(); m.valid(); m = m.next()) {
    std::string_view name = m.name();
    const Field* f = nullptr;
    // The first field that matches takes the member, so a second field of the same name would get
    // nothing.
    for (const Field& cand : fields) {
      if (nameMatches(name, cand.name)) {
        f = &cand;
        break;
      }
    }
    if (!f) continue;
    switch (f->kind) {
      // A null is stored too, as the text null, which lets a caller tell it from an absent member.
      case FieldKind::Raw:
        *static_cast<std::optional<std::string>*>(f->target) = std::string(m.raw());
        break;
      case FieldKind::Text:
        if (m.isString()) {
          static_cast<std::string*>(f->target)->assign(m.text());
        } else if (!m.isNull()) {
          fits = false;
        }
        break;
      case FieldKind::Int64:
        // int64() gives nothing for a null, so without this test a null would count as a misfit.
        if (m.isNull()) break;
        if (auto i = m.int64()) {
          *static_cast<int64_t*>(f->target) = *i;
        } else {
          fits = false;
        }
        break;
    }
  }
  return fits;
}

}  // namespace deskrelay::protocol::json
