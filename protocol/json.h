// Our own JSON reader and writer, shaped by what the wire needs:
// the raw bytes of every value, members kept in order with duplicates,
// lenient UTF-8 (bad bytes and lone surrogates read as U+FFFD), numbers kept
// as text, case-insensitive binding of member names to fields, and the exact
// text escaping of the response lines.
//
// The reader never recurses: it keeps its own stack, and a document nested
// deeper than kMaxDepth levels is rejected.
#ifndef DESKRELAY_PROTOCOL_JSON_H_
#define DESKRELAY_PROTOCOL_JSON_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deskrelay::protocol::json {

// Containers nested deeper than this make a document undecodable.
inline constexpr size_t kMaxDepth = 10000;

enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

class Document;

// A read-only handle to one value of a parsed Document. Cheap to copy; valid
// while its Document lives (and the Document's input lives).
class Value {
 public:
  Value() = default;  // an invalid handle
  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isObject() const { return type() == Type::Object; }
  bool isArray() const { return type() == Type::Array; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const { return type() == Type::Number; }
  bool isBool() const { return type() == Type::Bool; }

  // The value's bytes in the input, exactly as written (inner white space
  // and escapes included, surrounding white space excluded).
  std::string_view raw() const;
  // Bool: its value; anything else: false.
  bool boolean() const;
  // String: the decoded text (valid UTF-8); anything else: empty.
  std::string_view text() const;
  // Number written as an integer (no fraction, no exponent) that fits in a
  // signed 64-bit integer; otherwise nothing.
  std::optional<int64_t> int64() const;
  // Array: number of elements; Object: number of members (duplicates
  // counted); otherwise 0.
  size_t size() const;

  // Iteration over an array's elements or an object's members, in input
  // order. For an object, name() is the decoded member name of the value.
  Value first() const;  // first child; invalid when there is none
  Value next() const;   // next sibling; invalid at the end
  bool valid() const { return doc_ != nullptr; }
  std::string_view name() const;

  template <typename F>
  void forEach(F&& f) const {
    for (Value c = first(); c.valid(); c = c.next()) f(c);
  }

 private:
  friend class Document;
  Value(const Document* doc, size_t index) : doc_(doc), index_(index) {}
  const Document* doc_ = nullptr;
  size_t index_ = 0;
};

// One parsed document. Holds views into the input, which must outlive it.
class Document {
 public:
  // Exactly one JSON value with only JSON white space (space, tab, line
  // feed, carriage return) around it; anything else gives nothing.
  static std::optional<Document> parse(std::string_view input);

  Value root() const { return Value(this, 0); }

  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

 private:
  friend class Value;
  friend class Parser;
  Document() = default;

  static constexpr size_t npos = static_cast<size_t>(-1);
  struct Node {
    Type type = Type::Null;
    bool boolean = false;
    bool textInArena = false;
    bool nameInArena = false;
    size_t begin = 0, end = 0;       // raw span in the input
    size_t textOff = 0, textLen = 0;  // decoded string
    size_t nameOff = 0, nameLen = 0;  // decoded member name
    size_t firstChild = npos, nextSibling = npos;
    size_t count = 0;
  };
  std::string_view piece(bool inArena, size_t off, size_t len) const {
    return inArena ? std::string_view(arena_).substr(off, len) : input_.substr(off, len);
  }

  std::string_view input_;
  std::vector<Node> nodes_;
  std::string arena_;  // decoded texts that differ from their input bytes
};

// True when the JSON syntax of `input` is one valid document (the same test
// as Document::parse, without keeping the tree).
bool valid(std::string_view input);

// ---------------------------------------------------------------------------
// Binding: members matched to fields by name without regard to case (ASCII
// letters, and U+212A KELVIN SIGN / U+017F LATIN SMALL LETTER LONG S as the
// simple case folds of k and s). A later duplicate wins; a null leaves the
// field as it is; members that match no field are ignored.

// `name` (decoded, UTF-8) equals `field` (lower-case ASCII) under simple
// case folding.
bool nameMatches(std::string_view name, std::string_view field);

enum class FieldKind : uint8_t {
  Text,   // std::string: a JSON string; anything but string or null misfits
  Int64,  // int64_t: a number with integer syntax in range; anything else misfits
  Raw,    // std::optional<std::string>: the raw bytes of any value
};

struct Field {
  std::string_view name;  // lower-case ASCII
  FieldKind kind;
  void* target;  // std::string*, int64_t* or std::optional<std::string>*
};

inline Field textField(std::string_view name, std::string& s) { return {name, FieldKind::Text, &s}; }
inline Field int64Field(std::string_view name, int64_t& i) { return {name, FieldKind::Int64, &i}; }
inline Field rawField(std::string_view name, std::optional<std::string>& r) {
  return {name, FieldKind::Raw, &r};
}

// Binds the members of `v` to `fields`. Every member is applied in order;
// one whose type misfits its field leaves the field as it was. Returns false
// when anything misfit: a member, or `v` itself being neither an object nor
// null (null binds nothing and fits). Strict callers (the request record)
// treat false as a decode failure; lenient callers (tool parameters and
// arguments) ignore it.
bool bindFields(Value v, std::span<const Field> fields);

// ---------------------------------------------------------------------------
// Writing.

// Appends `s` as a JSON string: quotes, then the escaping of the wire
// (\" \\ \b \f \n \r \t, other controls as \u00xx, < > & as \u003c \u003e
// \u0026, U+2028/U+2029 as \u2028/\u2029, each byte not part of valid UTF-8
// as \ufffd, everything else raw UTF-8).
void appendText(std::string& out, std::string_view s);

// Appends a raw JSON value (already valid) with the white space between its
// tokens removed and "<", ">", "&", U+2028 and U+2029 escaped inside its
// strings; nothing else changes (escapes and numbers as written).
void appendCompactRaw(std::string& out, std::string_view raw);

// A value built for output. Objects keep their members in ascending byte
// order of the names at every depth (setting a name twice replaces).
class Data {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Text, Array, Object, Raw };

  Data() = default;
  Data(std::nullptr_t) {}
  Data(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
  Data(int64_t i) : kind_(Kind::Int), int_(i) {}
  Data(int i) : kind_(Kind::Int), int_(i) {}
  Data(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
  Data(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Data(const char* s) : kind_(Kind::Text), text_(s) {}

  static Data array(std::vector<Data> items = {});
  // A value already written as JSON text (valid: see json::valid), appended
  // as appendCompactRaw does; its members keep the order they have.
  static Data raw(std::string json);
  static Data object();
  // An object from name/value pairs (in any order).
  static Data object(std::initializer_list<std::pair<std::string_view, Data>> members);

  Kind kind() const { return kind_; }

  // Object: sets member `name` (kept sorted). Returns *this for chaining.
  Data& set(std::string_view name, Data value);
  // Array: appends an element.
  Data& push(Data value);

  // Appends the compact encoding.
  void appendTo(std::string& out) const;
  std::string encode() const {
    std::string s;
    appendTo(s);
    return s;
  }

 private:
  Kind kind_ = Kind::Null;
  int64_t int_ = 0;
  std::string text_;
  std::vector<std::string> names_;  // Object: sorted names
  std::vector<Data> items_;         // Array elements, or Object values (by name index)
};

}  // namespace deskrelay::protocol::json

#endif  // DESKRELAY_PROTOCOL_JSON_H_
