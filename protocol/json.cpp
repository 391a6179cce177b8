// The JSON reader: one document parsed without recursion into a flat tree of
// nodes that keep the raw bytes of every value.
#include "protocol/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "protocol/json_detail.h"
#include "text/utf8.h"

namespace deskrelay::protocol::json {

using namespace detail;

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4), or -1.
int32_t hex4(std::string_view s, size_t i) {
  // The length is checked before any digit is read, so an escape cut off by the end of the input
  // gives -1. For "00e9" the loop yields 14 * 16 + 9 = 233.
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

  // Loops over two states: wantValue set means a value must start at pos_, clear means one has
  // just ended. Open containers sit on stack_ instead of the call stack, so deep nesting cannot
  // exhaust the latter.
  bool run();

 private:
  using Node = Document::Node;
  static constexpr size_t npos = Document::npos;

  // Both members are indexes into doc_.nodes_. Pointers would dangle, because adding a node may
  // move the whole vector.
  struct Frame {
    size_t node;
    size_t last;  // last child so far, or npos
  };

  void skipSpace() {
    while (pos_ < in_.size() && isJsonSpace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  }
  // False at the end of the input too, so callers need no bounds check of their own.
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
  // The name of the member whose value comes next. attach() copies it into that value's node, so a
  // nested object may overwrite these fields afterwards.
  bool keyInArena_ = false;
  size_t keyOff_ = 0, keyLen_ = 0;
};

// Returns an index, since a reference would not survive the next call. `end` is filled in by run()
// once the value is complete.
size_t Parser::newNode(Type t, size_t begin) {
  doc_.nodes_.emplace_back();
  Node& n = doc_.nodes_.back();
  n.type = t;
  n.begin = begin;
  return doc_.nodes_.size() - 1;
}

// Links a node under the innermost open container, so it must run before a new container pushes
// its own frame. For [1,2] node 1 becomes firstChild of node 0, node 2 becomes nextSibling of node
// 1, and count ends at 2. Names are not compared, so duplicate members stay as separate siblings.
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
    // A control character also stops the scan; the slow path then refuses it.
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
  // The arena is shared by the strings of the document, so this one's text begins where the arena
  // ends now. Offsets are stored because the arena may move as it grows.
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
      // i is still at the backslash, so the digits start two further on, and the whole escape
      // takes six characters.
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
    // Malformed UTF-8 does not fail the parse. One byte is replaced and the scan resumes at the
    // next, so a run of bad bytes may give several replacements. raw() still shows the bytes as
    // sent.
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
  // Text that was only copied is taken back out of the arena and referred to in the input. An
  // unescaped "é" comes this way: its bytes are C3 A9, so the fast scan stops, yet nothing was
  // changed and len is 2.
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

// Checks the grammar only and moves pos_ past the number; the value is worked out on demand by
// int64().
bool Parser::parseNumber() {
  const size_t n = in_.size();
  size_t i = pos_;
  auto digit = [&](size_t k) { return k < n && in_[k] >= '0' && in_[k] <= '9'; };
  if (i < n && in_[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero ends the integer part. In 01 the number is just 0, and run() then refuses the 1
  // because it is no separator.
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
  // substr clips at the end of the input, so a cut-off word compares unequal. A longer word such
  // as nullx passes here and fails in run() at the x.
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
          // Tested before the push, so kMaxDepth containers may be open at once and one more
          // refuses the document.
          if (stack_.size() >= kMaxDepth) return false;
          size_t idx = newNode(c == '{' ? Type::Object : Type::Array, begin);
          attach(idx);
          stack_.push_back({idx, npos});
          ++pos_;
          skipSpace();
          // A closing bracket in place of a value is accepted only here, right after the opening
          // one. After a comma it is refused, so [1,] and {"a":1,} both fail.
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
          // The node is looked up again by index; only the arena can have grown during
          // parseString.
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
          // null is stored as false as well, and the type tells the two apart.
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
    // The root value is complete, so nothing but white space may follow: "1 2" is refused.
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
      // f refers to an entry of stack_, so the end must be stored before the pop. wantValue stays
      // false, which lets the next round treat the closed container as a finished value of its
      // parent.
      doc_.nodes_[f.node].end = pos_;
      stack_.pop_back();
      continue;
    }
    return false;
  }
}

// A failed parse gives no partial tree.
std::optional<Document> Document::parse(std::string_view input) {
  Document doc;
  doc.input_ = input;
  Parser p(input, doc);
  if (!p.run()) return std::nullopt;
  return doc;
}

bool valid(std::string_view input) { return Document::parse(input).has_value(); }

// An empty Value reads as Null, just like a JSON null. raw() distinguishes them: it is empty for
// the first and "null" for the second.
Type Value::type() const { return doc_ ? doc_->nodes_[index_].type : Type::Null; }

// For a container this spans both brackets, with the inner spacing and escapes as they were sent.
std::string_view Value::raw() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[index_];
  return doc_->input_.substr(n.begin, n.end - n.begin);
}

bool Value::boolean() const { return doc_ && doc_->nodes_[index_].boolean; }

// Gives the decoded text without quotes. An empty result may mean an empty string or a value of
// another type, so check type() where that matters.
std::string_view Value::text() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[index_];
  if (n.type != Type::String) return {};
  return doc_->piece(n.textInArena, n.textOff, n.textLen);
}

// Goes by spelling, not by numeric value: 1.0 and 1e3 are refused though they are whole. A number
// out of range, such as 9223372036854775808, makes from_chars report an error and also gives
// nullopt.
std::optional<int64_t> Value::int64() const {
  if (type() != Type::Number) return std::nullopt;
  std::string_view r = raw();
  if (r.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v);
  if (ec != std::errc() || p != r.data() + r.size()) return std::nullopt;
  return v;
}

// Counts direct children only: [[1,2],3] has size 2.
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

// Siblings come in document order, and after the last one an empty Value is returned. A loop must
// not take Type::Null for the end, since a null element has that type too.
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


}  // namespace deskrelay::protocol::json
