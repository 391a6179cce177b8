/*
 * Exercises the JSON reader, the field binding and the writer on small inputs written in place, so
 * no outside data is needed. Reader tests parse a text and walk the resulting values; binding
 * tests go on to pass the root to bindFields; writer tests compare exact output bytes. Small
 * helpers turn each step into a call that returns an owned string or record, which lets the tables
 * of cases stay short. Since a Document only views its input, tests that look at values after
 * parsing keep the input alive until they are done.
 */
#include "protocol/json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace deskrelay::protocol::json {
namespace {

using namespace std::string_literals;

// Parses doc and returns the decoded string at the root or, for an array, its first element. The
// helper returns a value, so it can't use ASSERT; on a rejected document it records the failure
// and returns a marker text instead of reading an empty optional.
std::string decodeOne(std::string_view doc) {
  auto d = Document::parse(doc);
  EXPECT_TRUE(d) << doc;
  if (!d) return "<reject>";
  Value v = d->root();
  if (v.isArray()) v = v.first();
  EXPECT_TRUE(v.isString()) << doc;
  return std::string(v.text());
}

std::string text(std::string_view s) {
  std::string out;
  appendText(out, s);
  return out;
}

std::string compact(std::string_view s) {
  std::string out;
  appendCompactRaw(out, s);
  return out;
}

TEST(JsonReader, AcceptsOneDocumentWithJsonWhiteSpaceAround) {
  for (std::string_view ok : {"{}", " {} ", "\t\r\n[]\n", "null", "0", "-0", "\"x\"", "true",
                              "[1,2.5e+3,-0.0E-1]", "{\"a\":{\"b\":[null,false]}}"}) {
    EXPECT_TRUE(Document::parse(ok)) << ok;
  }
  for (std::string_view bad :
       {"", " ", "{} {}", "{}x", "\v{}", "\f{}", "{}\f", "\xEF\xBB\xBF{}", "[1,]", "{\"a\":1,}",
        "{'a':1}", "[01]", "[1.]", "[.5]", "[+1]", "[1e]", "[-]", "[\"\x01\"]", "[\"\\x\"]",
        "[\"\\u12\"]", "tru", "nul", "[true false]", "{\"a\" 1}", "{1:1}", "[NaN]", "[\"a]",
        "\"\\ud800\\u\"", "{\"a\":1", "[", "]"}) {
    EXPECT_FALSE(Document::parse(bad)) << bad;
  }
  // The s suffix keeps the NUL as part of the input. In the lists above, a view made from a plain
  // literal would end at the NUL and test only "{}".
  EXPECT_FALSE(Document::parse("{}\0"s));
  EXPECT_FALSE(Document::parse("[\0]"s));
}

TEST(JsonReader, ValuesKnowTheirRawBytes) {
  std::string in = R"( { "id" : { "a" : [ 1 , 2 ] } , "s":"a\u0041\n" , "n": 1.50 ,"t":true} )";
  auto d = Document::parse(in);
  ASSERT_TRUE(d);
  Value root = d->root();
  // The input has one space at each end; substr drops exactly those two, while the white space
  // inside the braces stays.
  EXPECT_EQ(root.raw(), in.substr(1, in.size() - 2));
  ASSERT_EQ(root.size(), 4u);
  Value m = root.first();
  EXPECT_EQ(m.name(), "id");
  EXPECT_EQ(m.raw(), R"({ "a" : [ 1 , 2 ] })");
  // A member's value is the node itself, so the first child of "id" is already the array held by
  // "a", and its first child is the number 1.
  EXPECT_EQ(m.first().raw(), "[ 1 , 2 ]");
  EXPECT_EQ(m.first().first().raw(), "1");
  m = m.next();
  EXPECT_EQ(m.name(), "s");
  EXPECT_EQ(m.raw(), R"("a\u0041\n")");
  EXPECT_EQ(m.text(), "aA\n");
  m = m.next();
  EXPECT_EQ(m.raw(), "1.50");
  // 1.50 has a fraction, so it has no integer reading, though its raw text is kept with the
  // trailing zero.
  EXPECT_FALSE(m.int64());
  m = m.next();
  EXPECT_TRUE(m.isBool());
  EXPECT_TRUE(m.boolean());
  EXPECT_FALSE(m.next().valid());
}

TEST(JsonReader, KeepsMembersInOrderWithDuplicates) {
  auto d = Document::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(d);
  std::vector<std::string> seen;
  d->root().forEach([&](Value v) { seen.push_back(std::string(v.name()) + "=" + std::string(v.raw())); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2", "a=3"}));
}

TEST(JsonReader, DecodesStringsLeniently) {
  struct Case {
    std::string doc, want;
  };
  // In the raw literals the backslashes reach the parser as JSON escapes; in the ordinary ones the
  // compiler puts the bytes themselves into the input. For the pair D834 DD1E the code point is
  // 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E, written as F0 9D 84 9E. In D800 D800 DC00 the first
  // high surrogate stands alone and the second forms U+10000 with the low one.
  const std::vector<Case> cases = {
      {R"(["plain"])", "plain"},
      {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
      {R"(["\u00e9\u20AC"])", "\xC3\xA9\xE2\x82\xAC"},
      {R"(["\uD834\uDD1E"])", "\xF0\x9D\x84\x9E"},                // a pair
      {R"(["\uD800"])", "\xEF\xBF\xBD"},                           // lone high
      {R"(["\uDFAA"])", "\xEF\xBF\xBD"},                           // lone low
      {R"(["\uD800\n"])", "\xEF\xBF\xBD\n"},                       // high, then other escape
      {R"(["\uD888\u1234"])", "\xEF\xBF\xBD\xE1\x88\xB4"},         // high, then non-surrogate
      {R"(["\uDd1e\uD834"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // inverted
      {R"(["\uD800\uD800\uDC00"])", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // second high pairs
      {R"(["\u0000"])", "\0"s},
      {"[\"\xFF\"]", "\xEF\xBF\xBD"},
      {"[\"\xED\xA0\x80\"]", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-8 surrogate
      {"[\"\xC0\xAF\"]", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"[\"\xE0\xFF\"]", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated
      {"[\"a\xE2\x82\"]", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"[\"\xF4\xBF\xBF\xBF\"]", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"[\"\xF0\x9F\x98\x80\x7F\"]", "\xF0\x9F\x98\x80\x7F"},  // valid 4-byte, DEL
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOne(c.doc), c.want) << c.doc;
  // Member names are decoded the same way.
  auto d = Document::parse(R"({"\u006Ee\uDFAA":0})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->root().first().name(), "ne\xEF\xBF\xBD");
}

TEST(JsonReader, Int64OnlyForIntegerSyntaxInRange) {
  struct Case {
    const char* doc;
    std::optional<int64_t> want;
  };
  // The syntax decides before the value does: 1.0 and 1e2 are whole numbers but give nothing. A
  // quoted "30" is a string and is not converted.
  const std::vector<Case> cases = {
      {"30", 30},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"7.5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"1E2", std::nullopt},
      {"\"30\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = Document::parse(c.doc);
    ASSERT_TRUE(d) << c.doc;
    EXPECT_EQ(d->root().int64(), c.want) << c.doc;
  }
}

TEST(JsonReader, NestingLimitIsTenThousandWithoutRecursion) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(Document::parse(nested(kMaxDepth, '[', ']')));
  // One level past the limit, so the two checks together pin the exact boundary.
  EXPECT_FALSE(Document::parse(nested(kMaxDepth + 1, '[', ']')));
  std::string objects;
  // Builds kMaxDepth objects, each the value of the one around it, with 1 in the innermost.
  for (size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(Document::parse(objects));
  // One array around the objects makes 10,001 levels, which shows that arrays and objects count
  // toward the same limit.
  EXPECT_FALSE(Document::parse("[" + objects + "]"));
  // Far deeper input is refused, not a stack overflow.
  EXPECT_FALSE(Document::parse(std::string(5'000'000, '[')));
  // This input is balanced, so depth is the only reason to refuse it; the unclosed one above would
  // be rejected in any case.
  EXPECT_FALSE(Document::parse(nested(1'000'000, '[', ']')));
}

TEST(JsonReader, WideDocumentsAreFine) {
  std::string in = "[";
  // Far more siblings than kMaxDepth, each opened and closed at level two. They pass only if
  // closing a container gives its level back.
  for (int i = 0; i < 100000; ++i) in += (i ? ",{}" : "{}");
  in += "]";
  auto d = Document::parse(in);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->root().size(), 100000u);
}

TEST(JsonBinding, NamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(nameMatches("method", "method"));
  EXPECT_TRUE(nameMatches("Method", "method"));
  EXPECT_TRUE(nameMatches("METHOD", "method"));
  EXPECT_TRUE(nameMatches("iD", "id"));
  // The literal is split because a hex escape takes in every hex digit that follows, and e is one.
  EXPECT_TRUE(nameMatches("\xE2\x84\xAA" "ey", "key"));   // KELVIN SIGN
  EXPECT_TRUE(nameMatches("dia\xC5\xBF", "dias"));        // LONG S
  EXPECT_TRUE(nameMatches("\xC5\xBF" "TATU\xC5\xBF", "status"));
  EXPECT_FALSE(nameMatches("metho", "method"));
  EXPECT_FALSE(nameMatches("methods", "method"));
  EXPECT_FALSE(nameMatches("m\xC3\xA9thod", "method"));
  EXPECT_FALSE(nameMatches("\xC4\xB0" "d", "id"));   // U+0130 is not a simple fold of i
  EXPECT_FALSE(nameMatches("\xC4\xB1" "d", "id"));   // nor U+0131
  // The name has seven bytes with the NUL; the match stops at six, so the leftover byte makes it
  // fail.
  EXPECT_FALSE(nameMatches("method\0"s, "method"));
  EXPECT_FALSE(nameMatches("", "id"));
}

struct Rec {
  std::string text;
  int64_t num = 0;
  std::optional<std::string> raw;
};

// Runs parse and bind in one step. A syntax error gives nothing and leaves *fits untouched; a
// misfit still returns the record, holding whatever did bind.
std::optional<Rec> bindRec(std::string_view doc, bool* fits = nullptr) {
  auto d = Document::parse(doc);
  if (!d) return std::nullopt;
  Rec r;
  // The fields point into r, so r must not move before bindFields returns. The bound values are
  // copies, which lets the record outlive the Document.
  const std::array<Field, 3> fields = {textField("text", r.text), int64Field("num", r.num),
                                       rawField("raw", r.raw)};
  bool ok = bindFields(d->root(), fields);
  if (fits) *fits = ok;
  return r;
}

TEST(JsonBinding, AppliesMembersInOrderAndReportsMisfits) {
  struct Case {
    const char* doc;
    bool fits;
    std::string text;
    int64_t num;
    std::optional<std::string> raw;
  };
  // A misfit doesn't stop the binding: {"text":1,"num":2} reports false yet sets num to 2. It
  // doesn't undo anything either: with num given as 5 and then 7.5, the 5 stays.
  const std::vector<Case> cases = {
      {R"({"text":"a","num":5,"raw":[1, 2]})", true, "a", 5, "[1, 2]"},
      {R"({"TEXT":"a","Num":5,"RAW":null})", true, "a", 5, "null"},
      {R"({"text":"a","text":"b"})", true, "b", 0, std::nullopt},
      {R"({"text":"a","text":null})", true, "a", 0, std::nullopt},  // null leaves it
      {R"({"text":null})", true, "", 0, std::nullopt},
      {R"({"text":1,"num":2})", false, "", 2, std::nullopt},
      {R"({"text":true})", false, "", 0, std::nullopt},
      {R"({"text":{},"raw":"x"})", false, "", 0, "\"x\""},
      {R"({"text":[]})", false, "", 0, std::nullopt},
      {R"({"num":"30"})", false, "", 0, std::nullopt},
      {R"({"num":7.5})", false, "", 0, std::nullopt},
      {R"({"num":1e2})", false, "", 0, std::nullopt},
      {R"({"num":99999999999999999999})", false, "", 0, std::nullopt},
      {R"({"num":5,"num":7.5})", false, "", 5, std::nullopt},
      {R"({"num":null})", true, "", 0, std::nullopt},
      {R"({"other":1,"text":"x"})", true, "x", 0, std::nullopt},
      {"null", true, "", 0, std::nullopt},
      {"[]", false, "", 0, std::nullopt},
      {"\"{}\"", false, "", 0, std::nullopt},
      {"3", false, "", 0, std::nullopt},
      {"true", false, "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    bool fits = false;
    auto r = bindRec(c.doc, &fits);
    ASSERT_TRUE(r) << c.doc;
    EXPECT_EQ(fits, c.fits) << c.doc;
    EXPECT_EQ(r->text, c.text) << c.doc;
    EXPECT_EQ(r->num, c.num) << c.doc;
    EXPECT_EQ(r->raw, c.raw) << c.doc;
  }
}

TEST(JsonWriter, EscapesTextsExactly) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x0b"s + "\0"s, R"("\u0001\u001f\u000b\u0000")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},  // U+202A is written raw
      {"/ ' \x7F", "\"/ ' \x7F\""},
      {"número — ação 😀", "\"número — ação 😀\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xC3(", R"("\ufffd(")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},  // a cut U+2028
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.in), c.want) << c.in;
}

TEST(JsonWriter, CompactsRawIdsAndEscapesOnlyFiveCharacters) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"1", "1"},
      {"1.0", "1.0"},
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {"null", "null"},
      {R"("abc")", R"("abc")"},
      {R"("a b")", R"("a b")"},
      {R"("\u0041\n\/")", R"("\u0041\n\/")"},
      {R"("<&>")", R"("\u003c\u0026\u003e")"},
      {R"("\"<\\")", R"("\"\u003c\\")"},
      {"\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")"},
      {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
      {"{ \"a\" : [ 1 , 2 ] ,\n\t\"b\" : \"x y\" }", R"({"a":[1,2],"b":"x y"})"},
      {R"({"z":1,"a":2})", R"({"z":1,"a":2})"},  // client order kept
      {"[ ]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.in), c.want) << c.in;
}

TEST(JsonWriter, ObjectsAreWrittenInAscendingByteOrder) {
  Data d = Data::object();
  // The literals rely on the const char* constructor of Data; without it the pointer would convert
  // to bool and be written as true.
  d.set("type", "text").set("text", "x").set("isError", true).set("content", Data::array());
  d.set("Z", 1).set("\xC3\xA9", 2).set("a", nullptr);
  // Order goes by byte value and not by alphabet: Z (5A) comes before a (61), and the name
  // starting with C3 comes after all the ASCII names.
  EXPECT_EQ(d.encode(),
            R"({"Z":1,"a":null,"content":[],"isError":true,"text":"x","type":"text",)"
            "\"\xC3\xA9\":2}");
  d.set("text", "y");  // replaces
  // The names are given out of order at both levels, so the sorting has to hold for the nested
  // object as well.
  EXPECT_EQ(Data::object({{"b", Data::object({{"y", 1}, {"x", false}})}, {"a", Data::array({1, "s"})}})
                .encode(),
            R"({"a":[1,"s"],"b":{"x":false,"y":1}})");
  EXPECT_EQ(Data(int64_t{-32601}).encode(), "-32601");
  // The magnitude of INT64_MIN doesn't fit in int64_t, so a writer that first negates the value
  // would overflow here.
  EXPECT_EQ(Data(INT64_MIN).encode(), "-9223372036854775808");
  EXPECT_EQ(Data().encode(), "null");
  EXPECT_EQ(Data::object().encode(), "{}");
  EXPECT_EQ(Data("<\n>").encode(), R"("\u003c\n\u003e")");
}

}  // namespace
}  // namespace deskrelay::protocol::json
