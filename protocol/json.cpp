#include "protocol/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "text/utf8.h"

namespace deskrelay::protocol::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4), or -1.
int32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(static_cast<unsigned char>(s[i + k]));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

class Parser {
 public:
  Parser(std::string_view in, Document& doc) : in_(in), doc_(doc) {}

  bool run();

 private:
  using Node = Document::Node;
  static constexpr size_t npos = Document::npos;

  struct Frame {
    size_t node;
    size_t last;  // last child so far, or npos
  };

  void skipSpace() {
    while (pos_ < in_.size() && isJsonSpace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  }
  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  // Parses a string at pos_ (which holds the opening quote). Gives the
  // decoded text's location (arena or input).
  bool parseString(bool& inArena, size_t& off, size_t& len);
  bool parseNumber();
  bool parseLiteral(std::string_view word);

  size_t newNode(Type t, size_t begin);
  void attach(size_t idx);

  std::string_view in_;
  Document& doc_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  bool keyInArena_ = false;
  size_t keyOff_ = 0, keyLen_ = 0;
};

size_t Parser::newNode(Type t, size_t begin) {
  doc_.nodes_.emplace_back();
  Node& n = doc_.nodes_.back();
  n.type = t;
  n.begin = begin;
  return doc_.nodes_.size() - 1;
}

void Parser::attach(size_t idx) {
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  Node& parent = doc_.nodes_[f.node];
  if (parent.type == Type::Object) {
    Node& n = doc_.nodes_[idx];
    n.nameInArena = keyInArena_;
    n.nameOff = keyOff_;
    n.nameLen = keyLen_;
  }
  if (f.last == npos) {
    parent.firstChild = idx;
  } else {
    doc_.nodes_[f.last].nextSibling = idx;
  }
  f.last = idx;
  ++parent.count;
}

bool Parser::parseString(bool& inArena, size_t& off, size_t& len) {
  // pos_ is at the opening quote.
  size_t start = ++pos_;
  const size_t n = in_.size();
  // Fast scan: plain ASCII without escapes needs no decoding.
  size_t i = start;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(in_[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  if (i < n && in_[i] == '"') {
    inArena = false;
    off = start;
    len = i - start;
    pos_ = i + 1;
    return true;
  }
  // Slow path: decode into the arena, from the start of the text.
  std::string& a = doc_.arena_;
  size_t aStart = a.size();
  a.append(in_.substr(start, i - start));
  bool clean = true;  // decoded text equals its input bytes so far
  while (true) {
    if (i >= n) return false;
    unsigned char c = static_cast<unsigned char>(in_[i]);
    if (c == '"') break;
    if (c < 0x20) return false;
    if (c == '\\') {
      clean = false;
      if (i + 1 >= n) return false;
      char e = in_[i + 1];
      switch (e) {
        case '"': a.push_back('"'); i += 2; continue;
        case '\\': a.push_back('\\'); i += 2; continue;
        case '/': a.push_back('/'); i += 2; continue;
        case 'b': a.push_back('\b'); i += 2; continue;
        case 'f': a.push_back('\f'); i += 2; continue;
        case 'n': a.push_back('\n'); i += 2; continue;
        case 'r': a.push_back('\r'); i += 2; continue;
        case 't': a.push_back('\t'); i += 2; continue;
        case 'u': break;
        default: return false;
      }
      int32_t r = hex4(in_, i + 2);
      if (r < 0) return false;
      i += 6;
      if (r >= 0xD800 && r < 0xE000) {
        // A high surrogate followed by an escaped low one is a pair; any
        // other surrogate stands alone and reads as U+FFFD (the escape after
        // it, if any, is read on its own).
        if (r < 0xDC00 && i + 1 < n && in_[i] == '\\' && in_[i + 1] == 'u') {
          int32_t r2 = hex4(in_, i + 2);
          if (r2 >= 0xDC00 && r2 < 0xE000) {
            text::appendUtf8(a, 0x10000 + ((static_cast<uint32_t>(r) - 0xD800) << 10) +
                                    (static_cast<uint32_t>(r2) - 0xDC00));
            i += 6;
            continue;
          }
        }
        a.append(kReplacement);
        continue;
      }
      text::appendUtf8(a, static_cast<uint32_t>(r));
      continue;
    }
    if (c < 0x80) {
      a.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len8 = text::validLength(in_, i);
    if (len8 == 0) {
      clean = false;
      a.append(kReplacement);
      ++i;
    } else {
      a.append(in_.substr(i, len8));
      i += len8;
    }
  }
  pos_ = i + 1;
  if (clean) {
    a.resize(aStart);
    inArena = false;
    off = start;
    len = i - start;
  } else {
    inArena = true;
    off = aStart;
    len = a.size() - aStart;
  }
  return true;
}

bool Parser::parseNumber() {
  const size_t n = in_.size();
  size_t i = pos_;
  auto digit = [&](size_t k) { return k < n && in_[k] >= '0' && in_[k] <= '9'; };
  if (i < n && in_[i] == '-') ++i;
  if (!digit(i)) return false;
  if (in_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && in_[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (in_[i] == 'e' || in_[i] == 'E')) {
    ++i;
    if (i < n && (in_[i] == '+' || in_[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  pos_ = i;
  return true;
}

bool Parser::parseLiteral(std::string_view word) {
  if (in_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool Parser::run() {
  doc_.nodes_.reserve(8);
  skipSpace();
  bool wantValue = true;
  while (true) {
    if (wantValue) {
      if (pos_ >= in_.size()) return false;
      char c = in_[pos_];
      size_t begin = pos_;
      switch (c) {
        case '{':
        case '[': {
          if (stack_.size() >= kMaxDepth) return false;
          size_t idx = newNode(c == '{' ? Type::Object : Type::Array, begin);
          attach(idx);
          stack_.push_back({idx, npos});
          ++pos_;
          skipSpace();
          if (at(c == '{' ? '}' : ']')) {
            ++pos_;
            doc_.nodes_[idx].end = pos_;
            stack_.pop_back();
            wantValue = false;
            break;
          }
          if (c == '{') {
            if (!at('"')) return false;
            if (!parseString(keyInArena_, keyOff_, keyLen_)) return false;
            skipSpace();
            if (!at(':')) return false;
            ++pos_;
            skipSpace();
          }
          continue;  // a value follows
        }
        case '"': {
          size_t idx = newNode(Type::String, begin);
          attach(idx);  // takes the pending member name, if any
          bool inArena;
          size_t off, len;
          if (!parseString(inArena, off, len)) return false;
          Node& nd = doc_.nodes_[idx];
          nd.textInArena = inArena;
          nd.textOff = off;
          nd.textLen = len;
          nd.end = pos_;
          break;
        }
        case 't':
        case 'f':
        case 'n': {
          size_t idx = newNode(c == 'n' ? Type::Null : Type::Bool, begin);
          attach(idx);
          std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          if (!parseLiteral(word)) return false;
          Node& nd = doc_.nodes_[idx];
          nd.boolean = c == 't';
          nd.end = pos_;
          break;
        }
        default: {
          if (c != '-' && (c < '0' || c > '9')) return false;
          size_t idx = newNode(Type::Number, begin);
          attach(idx);
          if (!parseNumber()) return false;
          doc_.nodes_[idx].end = pos_;
          break;
        }
      }
      wantValue = false;
      continue;
    }
    // After a value: close containers, or move to the next element.
    skipSpace();
    if (stack_.empty()) return pos_ == in_.size();
    Frame& f = stack_.back();
    bool isObject = doc_.nodes_[f.node].type == Type::Object;
    if (pos_ >= in_.size()) return false;
    char c = in_[pos_];
    if (c == ',') {
      ++pos_;
      skipSpace();
      if (isObject) {
        if (!at('"')) return false;
        if (!parseString(keyInArena_, keyOff_, keyLen_)) return false;
        skipSpace();
        if (!at(':')) return false;
        ++pos_;
        skipSpace();
      }
      wantValue = true;
      continue;
    }
    if (c == (isObject ? '}' : ']')) {
      ++pos_;
      doc_.nodes_[f.node].end = pos_;
      stack_.pop_back();
      continue;
    }
    return false;
  }
}

std::optional<Document> Document::parse(std::string_view input) {
  Document doc;
  doc.input_ = input;
  Parser p(input, doc);
  if (!p.run()) return std::nullopt;
  return doc;
}

bool valid(std::string_view input) { return Document::parse(input).has_value(); }

Type Value::type() const { return doc_ ? doc_->nodes_[index_].type : Type::Null; }

std::string_view Value::raw() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[index_];
  return doc_->input_.substr(n.begin, n.end - n.begin);
}

bool Value::boolean() const { return doc_ && doc_->nodes_[index_].boolean; }

std::string_view Value::text() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[index_];
  if (n.type != Type::String) return {};
  return doc_->piece(n.textInArena, n.textOff, n.textLen);
}

std::optional<int64_t> Value::int64() const {
  if (type() != Type::Number) return std::nullopt;
  std::string_view r = raw();
  if (r.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v);
  if (ec != std::errc() || p != r.data() + r.size()) return std::nullopt;
  return v;
}

size_t Value::size() const {
  if (!doc_) return 0;
  const auto& n = doc_->nodes_[index_];
  return (n.type == Type::Array || n.type == Type::Object) ? n.count : 0;
}

Value Value::first() const {
  if (!doc_) return {};
  size_t c = doc_->nodes_[index_].firstChild;
  return c == Document::npos ? Value() : Value(doc_, c);
}

Value Value::next() const {
  if (!doc_) return {};
  size_t s = doc_->nodes_[index_].nextSibling;
  return s == Document::npos ? Value() : Value(doc_, s);
}

std::string_view Value::name() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[index_];
  return doc_->piece(n.nameInArena, n.nameOff, n.nameLen);
}

// ---------------------------------------------------------------------------
// Binding

bool nameMatches(std::string_view name, std::string_view field) {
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
  return i == name.size();
}

bool bindFields(Value v, std::span<const Field> fields) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  bool fits = true;
  for (Value m = v.first(); m.valid(); m = m.next()) {
    std::string_view name = m.name();
    const Field* f = nullptr;
    for (const Field& cand : fields) {
      if (nameMatches(name, cand.name)) {
        f = &cand;
        break;
      }
    }
    if (!f) continue;
    switch (f->kind) {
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

// ---------------------------------------------------------------------------
// Writer

namespace {

// 0: copy as is; 1: needs an escape (ASCII); 2: non-ASCII, check UTF-8.
constexpr auto kEscapeClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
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

}  // namespace

void appendText(std::string& out, std::string_view s) {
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
        i += len8;
        continue;
      }
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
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
    if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      out.append(raw.substr(start, i - start));
      out.append(static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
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

Data Data::object() {
  Data d;
  d.kind_ = Kind::Object;
  return d;
}

Data Data::object(std::initializer_list<std::pair<std::string_view, Data>> members) {
  Data d = object();
  for (const auto& [name, value] : members) d.set(name, value);
  return d;
}

Data& Data::set(std::string_view name, Data value) {
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& a, std::string_view b) {
                               return std::string_view(a) < b;
                             });
  size_t k = static_cast<size_t>(it - names_.begin());
  if (it != names_.end() && *it == name) {
    items_[k] = std::move(value);
  } else {
    names_.insert(it, std::string(name));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(k), std::move(value));
  }
  return *this;
}

Data& Data::push(Data value) {
  items_.push_back(std::move(value));
  return *this;
}

void Data::appendTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out.append("null"); return;
    case Kind::Bool: out.append(int_ ? "true" : "false"); return;
    case Kind::Int: {
      char buf[24];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, int_);
      (void)ec;
      out.append(buf, static_cast<size_t>(p - buf));
      return;
    }
    case Kind::Text: appendText(out, text_); return;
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
