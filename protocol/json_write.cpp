// The JSON writer: the wire's text escaping, compacting raw values, and the
// output values (Data) with their members in byte order.
#include "protocol/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "protocol/json_detail.h"
#include "text/utf8.h"

namespace deskrelay::protocol::json {

using namespace detail;

// ---------------------------------------------------------------------------
// Writer

namespace {

// 0: copy as is; 1: needs an escape (ASCII); 2: non-ASCII, check UTF-8.
constexpr auto kEscapeClass = [] {
  // Value-initialised, so bytes not named below stay class 0, among them 0x7F, which is copied as
  // is.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  // JSON allows these three unescaped in a string; they are escaped here all the same, and
  // appendCompactRaw does it too, so both paths give the same text.
  t['<'] = 1;
  t['>'] = 1;
  t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

void appendUnicodeEscape(std::string& out, unsigned char c) {
  char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(buf, 6);
}

// The bytes appendText writes for s, quotes included: as its loop, counting.
size_t textSize(std::string_view s) {
  const size_t n = s.size();
  // The two quotes. For the three bytes a, <, line feed the count goes 2 + 1 + 6 + 2 = 11.
  size_t size = 2;
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kEscapeClass[c];
    if (cls == 0) {
      ++size, ++i;
    } else if (cls == 2) {
      const size_t len8 = text::validLength(s, i);
      // Bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, written as six-character escapes. The
      // length test comes first, so the two bytes after c are read only when the sequence has
      // them.
      if (len8 == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        size += 6, i += 3;
      } else if (len8 != 0) {
        size += len8, i += len8;
      } else {
        size += 6, ++i;
      }
    } else {
      // This list must match the short cases of the switch in appendText. The sum only sizes a
      // reserve: a mismatch would cost memory or a reallocation, not wrong text.
      const bool shortForm = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' ||
                             c == '\r' || c == '\t';
      size += shortForm ? 2 : 6;
      ++i;
    }
  }
  return size;
}

// Above this, appendText reserves what it will write: a long text (a
// ticket's Markdown) then takes one allocation, not a doubling whose old
// and new buffers would both be held.
constexpr size_t kReserveAbove = 1 << 16;

}  // namespace

void appendText(std::string& out, std::string_view s) {
  // With room for the few bytes that close the line after it.
  if (s.size() > kReserveAbove) out.reserve(out.size() + textSize(s) + 64);
  out.push_back('"');
  const size_t n = s.size();
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint8_t cls = kEscapeClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      size_t len8 = text::validLength(s, i);
      if (len8 == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out.append(s.substr(start, i - start));
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        start = i;
        continue;
      }
      if (len8 != 0) {
        // A valid sequence stays in the current run, so start does not move.
        i += len8;
        continue;
      }
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      // Steps over one byte only, so that the byte after a bad one is judged by itself and not
      // lost.
      ++i;
      start = i;
      continue;
    }
    out.append(s.substr(start, i - start));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: appendUnicodeEscape(out, c); break;
    }
    ++i;
    start = i;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void appendCompactRaw(std::string& out, std::string_view raw) {
  const size_t n = raw.size();
  bool inString = false;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (!inString) {
      if (isJsonSpace(c)) {
        out.append(raw.substr(start, i - start));
        start = i + 1;
      } else if (c == '"') {
        inString = true;
      }
      continue;
    }
    // Passing both bytes at once keeps an escaped quote from ending the string, and the second of
    // two backslashes from escaping what follows.
    if (c == '\\') {
      ++i;  // the escaped character is copied as written
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c == '<' || c == '>' || c == '&') {
      out.append(raw.substr(start, i - start));
      appendUnicodeEscape(out, c);
      start = i + 1;
      continue;
    }
    // The bounds test is needed because raw may end in the middle of a sequence.
    if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      out.append(raw.substr(start, i - start));
      out.append(static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      // Moves to the last byte of the three, and the loop's ++i does the rest: from i = 5, i
      // becomes 7 and start 8.
      i += 2;
      start = i + 1;
    }
  }
  out.append(raw.substr(start));
}

Data Data::array(std::vector<Data> items) {
  Data d;
  d.kind_ = Kind::Array;
  d.items_ = std::move(items);
  return d;
}

// The text is kept as given; appendTo compacts it on each write.
Data Data::raw(std::string json) {
  Data d;
  d.kind_ = Kind::Raw;
  d.text_ = std::move(json);
  return d;
}

Data Data::object() {
  Data d;
  d.kind_ = Kind::Object;
  return d;
}

// The elements of an initializer_list are const, so every value is copied into set(). Build large
// values with set() and std::move instead. When a name is repeated, the last one wins.
Data Data::object(std::initializer_list<std::pair<std::string_view, Data>> members) {
  Data d = object();
  for (const auto& [name, value] : members) d.set(name, value);
  return d;
}

// Keeps names_ sorted and items_ parallel to it, the value of names_[k] being items_[k]. With
// names a and c, setting b finds k = 1 and inserts at 1 in both vectors.
Data& Data::set(std::string_view name, Data value) {
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& a, std::string_view b) {
                               return std::string_view(a) < b;
                             });
  // Taken before the insert, which invalidates it.
  size_t k = static_cast<size_t>(it - names_.begin());
  if (it != names_.end() && *it == name) {
    items_[k] = std::move(value);
  } else {
    names_.insert(it, std::string(name));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(k), std::move(value));
  }
  return *this;
}

// Grows items_ alone, so it is for arrays: in an object the two vectors must keep the same length.
Data& Data::push(Data value) {
  items_.push_back(std::move(value));
  return *this;
}

// Appends to out without clearing it, and calls itself for nested values, so the stack depth
// follows the nesting.
void Data::appendTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out.append("null"); return;
    case Kind::Bool: out.append(int_ ? "true" : "false"); return;
    case Kind::Int: {
      // A 64-bit integer takes at most 20 characters with its sign. to_chars adds no NUL, so the
      // length comes from p.
      char buf[24];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, int_);
      (void)ec;
      out.append(buf, static_cast<size_t>(p - buf));
      return;
    }
    case Kind::Text: appendText(out, text_); return;
    case Kind::Raw: appendCompactRaw(out, text_); return;
    case Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out.push_back(',');
        items_[i].appendTo(out);
      }
      out.push_back(']');
      return;
    case Kind::Object:
      out.push_back('{');
      // names_ is already sorted, so the output does not depend on the order of the set() calls.
      for (size_t i = 0; i < names_.size(); ++i) {
        if (i) out.push_back(',');
        appendText(out, names_[i]);
        out.push_back(':');
        items_[i].appendTo(out);
      }
      out.push_back('}');
      return;
  }
}

}  // namespace deskrelay::protocol::json
