// Fuzz target: our JSON reader and writer. The quick validity test agrees
// with the full parse; every decoded string matches an independent
// reference decoding; a compacted document reads back as the same tree; a
// value rebuilt for output encodes to text that reads back as that value;
// and the text escaper turns any bytes into one string that reads back as
// those bytes (each byte outside valid UTF-8 as U+FFFD).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/support.h"
#include "protocol/json.h"

namespace {

using namespace deskrelay::protocol::json;

using deskrelay::text::appendUtf8;
using fuzzsupport::sanitize;
using fuzzsupport::seqLen;
using fuzzsupport::validUtf8;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  fuzzsupport::fail("fuzz_json", what, a, b);
}

int hexAt(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Reference decoding of an accepted string's raw text (quotes included):
// escapes, pairs of escaped surrogates, and U+FFFD for a lone surrogate or a
// byte outside well-formed UTF-8.
std::string decodeRef(std::string_view raw) {
  std::string_view s = raw.substr(1, raw.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      size_t n = seqLen(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: out += e; continue;
    }
    int r = hexAt(s, i);
    i += 4;
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
      int lo = hexAt(s, i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((static_cast<uint32_t>(r) - 0xD800) << 10) + (lo - 0xDC00));
        i += 6;
        continue;
      }
    }
    if (r >= 0xD800 && r <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      appendUtf8(out, static_cast<char32_t>(r));
    }
  }
  return out;
}

// The raw text of a member name: the string token just before the value,
// found by walking back over white space and the colon. Returns nothing if
// the layout is not as expected.
std::optional<std::string_view> rawNameBefore(std::string_view doc, std::string_view valueRaw) {
  size_t p = static_cast<size_t>(valueRaw.data() - doc.data());
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (p > 0 && space(doc[p - 1])) --p;
  if (p == 0 || doc[p - 1] != ':') return std::nullopt;
  --p;
  while (p > 0 && space(doc[p - 1])) --p;
  if (p < 2 || doc[p - 1] != '"') return std::nullopt;
  size_t end = p;
  size_t q = end - 1;  // at the closing quote
  // Walk back to the opening quote: a quote preceded by an even number of
  // backslashes.
  while (q > 0) {
    --q;
    if (doc[q] != '"') continue;
    size_t bs = 0;
    while (q >= bs + 1 && doc[q - bs - 1] == '\\') ++bs;
    if (bs % 2 == 0) return doc.substr(q, end - q);
  }
  return std::nullopt;
}

// Checks every node of an accepted document, without recursion: decoded
// texts against the reference decoding, counts against the children walked,
// and integers against their raw text.
void checkDocument(std::string_view input, const Document& doc) {
  std::vector<Value> stack{doc.root()};
  while (!stack.empty()) {
    Value v = stack.back();
    stack.pop_back();
    std::string_view raw = v.raw();
    switch (v.type()) {
      case Type::String: {
        if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') fail("string raw", raw);
        std::string want = decodeRef(raw);
        if (v.text() != want) fail("string decodes unlike the reference", v.text(), want);
        break;
      }
      case Type::Bool:
        if (raw != (v.boolean() ? "true" : "false")) fail("bool raw", raw);
        break;
      case Type::Null:
        if (raw != "null") fail("null raw", raw);
        break;
      case Type::Number: {
        if (auto i = v.int64()) {
          if (std::to_string(*i) != raw && !(raw == "-0" && *i == 0)) fail("int64 vs raw", raw);
        }
        break;
      }
      case Type::Array:
      case Type::Object: {
        size_t n = 0;
        for (Value c = v.first(); c.valid(); c = c.next()) {
          ++n;
          if (v.isObject()) {
            auto rn = rawNameBefore(input, c.raw());
            if (!rn) fail("member name not found before its value", c.raw());
            std::string want = decodeRef(*rn);
            if (c.name() != want) fail("name decodes unlike the reference", c.name(), want);
          }
          stack.push_back(c);
        }
        if (n != v.size()) fail("size differs from the children walked", raw);
        char open = v.isArray() ? '[' : '{', close = v.isArray() ? ']' : '}';
        if (raw.empty() || raw.front() != open || raw.back() != close) fail("container raw", raw);
        break;
      }
    }
  }
}

// Two documents hold the same tree: types, names, decoded texts, booleans
// and number texts, in order.
void sameTree(const Document& a, const Document& b, std::string_view ta, std::string_view tb) {
  std::vector<std::pair<Value, Value>> stack{{a.root(), b.root()}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x.type() != y.type()) fail("round trip changed a type", ta, tb);
    switch (x.type()) {
      case Type::String:
        if (x.text() != y.text()) fail("round trip changed a text", x.text(), y.text());
        break;
      case Type::Bool:
        if (x.boolean() != y.boolean()) fail("round trip changed a bool", ta, tb);
        break;
      case Type::Number:
        if (x.raw() != y.raw()) fail("round trip changed a number", x.raw(), y.raw());
        break;
      case Type::Null:
        break;
      case Type::Array:
      case Type::Object: {
        if (x.size() != y.size()) fail("round trip changed a size", ta, tb);
        Value cx = x.first(), cy = y.first();
        for (; cx.valid() && cy.valid(); cx = cx.next(), cy = cy.next()) {
          if (x.isObject() && cx.name() != cy.name()) fail("round trip changed a name", cx.name(), cy.name());
          stack.push_back({cx, cy});
        }
        if (cx.valid() || cy.valid()) fail("round trip changed the children", ta, tb);
        break;
      }
    }
  }
}

// The compact output text is safe to embed: no raw control byte, no raw
// "<", ">", "&" and no raw U+2028/U+2029 anywhere (outside strings none of
// them can occur in valid JSON anyway), and it is valid UTF-8.
void checkSafeText(std::string_view out, std::string_view from) {
  for (unsigned char c : out) {
    if (c < 0x20 || c == '<' || c == '>' || c == '&') fail("unescaped byte in output", out, from);
  }
  if (out.find("\xE2\x80\xA8") != std::string_view::npos ||
      out.find("\xE2\x80\xA9") != std::string_view::npos) {
    fail("unescaped line separator in output", out, from);
  }
}

size_t depthOf(const Document& doc) {
  size_t deepest = 0;
  std::vector<std::pair<Value, size_t>> stack{{doc.root(), 1}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (Value c = v.first(); c.valid(); c = c.next()) stack.push_back({c, d + 1});
  }
  return deepest;
}

// What a Data built from a parsed value must read back as: objects sorted
// by name with the last duplicate kept, numbers that fit int64 as integers
// and other numbers carried as their text.
struct Model {
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // String text, or Number as decimal integer text
  std::vector<std::pair<std::string, Model>> kids;
  bool operator==(const Model&) const = default;
};

Model modelOf(Value v) {
  Model m;
  m.type = v.type();
  switch (v.type()) {
    case Type::Bool: m.boolean = v.boolean(); break;
    case Type::String: m.text = std::string(v.text()); break;
    case Type::Number:
      if (auto i = v.int64()) {
        m.text = std::to_string(*i);
      } else {
        m.type = Type::String;
        m.text = std::string(v.raw());
      }
      break;
    case Type::Array:
      for (Value c = v.first(); c.valid(); c = c.next()) m.kids.push_back({"", modelOf(c)});
      break;
    case Type::Object: {
      std::map<std::string, Model> byName;
      for (Value c = v.first(); c.valid(); c = c.next()) byName[std::string(c.name())] = modelOf(c);
      for (auto& [k, val] : byName) m.kids.push_back({k, std::move(val)});
      break;
    }
    case Type::Null: break;
  }
  return m;
}

Data dataOf(Value v) {
  switch (v.type()) {
    case Type::Null: return Data(nullptr);
    case Type::Bool: return Data(v.boolean());
    case Type::String: return Data(v.text());
    case Type::Number:
      if (auto i = v.int64()) return Data(*i);
      return Data(v.raw());
    case Type::Array: {
      Data a = Data::array();
      for (Value c = v.first(); c.valid(); c = c.next()) a.push(dataOf(c));
      return a;
    }
    case Type::Object: {
      Data o = Data::object();
      for (Value c = v.first(); c.valid(); c = c.next()) o.set(c.name(), dataOf(c));
      return o;
    }
  }
  return Data();
}

void checkParsed(std::string_view input) {
  auto doc = Document::parse(input);
  if (valid(input) != doc.has_value()) fail("valid() disagrees with parse()", input);
  if (!doc) return;
  checkDocument(input, *doc);

  // Compacting keeps the tree and is idempotent.
  std::string compact;
  appendCompactRaw(compact, doc->root().raw());
  checkSafeText(compact, input);
  auto again = Document::parse(compact);
  if (!again) fail("compacted document does not parse", compact, input);
  sameTree(*doc, *again, input, compact);
  std::string twice;
  appendCompactRaw(twice, again->root().raw());
  if (twice != compact) fail("compaction is not idempotent", compact, twice);

  // Built values: deep trees are left out, because the writer's values are
  // only ever built by the program in fixed shallow shapes.
  if (depthOf(*doc) > 64) return;
  std::string encoded = dataOf(doc->root()).encode();
  checkSafeText(encoded, input);
  auto back = Document::parse(encoded);
  if (!back) fail("encoded value does not parse", encoded, input);
  if (!(modelOf(back->root()) == modelOf(doc->root()))) {
    fail("encoded value reads back differently", encoded, input);
  }
}

void checkText(std::string_view input) {
  std::string out;
  appendText(out, input);
  checkSafeText(out, input);
  auto doc = Document::parse(out);
  if (!doc || !doc->root().isString()) fail("escaped text is not one JSON string", out, input);
  std::string want = sanitize(input);
  if (doc->root().text() != want) fail("escaped text reads back differently", doc->root().text(), want);
  if (validUtf8(input) && doc->root().text() != input) fail("valid UTF-8 text changed", out, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkParsed(input);
  checkText(input);
  return 0;
}
