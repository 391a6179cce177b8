// The reader against the JSON Parsing Test Suite (shared/testdata, beside the
// project): every y_ document accepted, every n_ rejected, every i_ pinned to
// the outcome of our rules, and the transform cases that touch our rules.
// "Accepted" means the JSON reader takes the document (any top-level value);
// request decoding is a further step, tested elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/json.h"

namespace deskrelay::protocol::json {
namespace {

namespace fs = std::filesystem;

// DESKRELAY_SOURCE_DIR has to be a string literal, since it is joined to the rest of the path at
// compile time.
const fs::path kSuite = fs::path(DESKRELAY_SOURCE_DIR "/../shared/testdata/JSONTestSuite");

// Reads the whole file unchanged; binary mode stops any newline translation, which would alter the
// input under test. A file that can't be opened gives an empty string, not an error, and an empty
// string is itself rejected by the parser.
std::string readBinary(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lists the .json files of one suite directory whose names start with prefix. A missing directory
// makes the iterator throw, so callers run the skip check first.
std::vector<fs::path> files(const std::string& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kSuite / dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) out.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the order of failures the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body,
// before the suite is read; inside a helper it would leave only the helper. It looks for
// test_parsing alone and doesn't test for test_transform.
#define SKIP_WITHOUT_SUITE()                                                               \
  if (!fs::is_directory(kSuite / "test_parsing"))                                          \
  GTEST_SKIP() << "JSONTestSuite not found at " << kSuite.string()                         \
               << " (shared/testdata is laid beside the project); conformance not checked"

TEST(JsonConformance, AcceptsEveryY) {
  SKIP_WITHOUT_SUITE();
  auto ys = files("test_parsing", "y_");
  // A lower bound on the count: with an empty or cut-down directory the loop below would check
  // little or nothing and still pass.
  EXPECT_GE(ys.size(), 90u);
  for (const auto& p : ys) {
    // The input is a temporary that the Document only views, so nothing but the success of the
    // parse may be looked at here.
    EXPECT_TRUE(Document::parse(readBinary(p))) << p.filename().string();
  }
}

TEST(JsonConformance, RejectsEveryN) {
  SKIP_WITHOUT_SUITE();
  auto ns = files("test_parsing", "n_");
  // Guards against passing on an empty list, which matters more here because a file that fails to
  // read also counts as rejected.
  EXPECT_GE(ns.size(), 180u);
  for (const auto& p : ns) {
    EXPECT_FALSE(Document::parse(readBinary(p))) << p.filename().string();
  }
}

// Our outcome for each implementation-defined case. Numbers are kept as
// text, so any size or exponent is accepted (the integer accessor declines
// what does not fit). Bad UTF-8 and lone surrogates are accepted and read as
// U+FFFD. Anything that is not UTF-8 JSON text (UTF-16, a byte-order mark)
// is rejected. 500 levels are within the 10,000-level limit.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", true},
    {"i_string_1st_surrogate_but_2nd_missing.json", true},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", true},
    {"i_string_UTF8_surrogate_U+D800.json", true},
    {"i_string_incomplete_surrogate_and_escape_valid.json", true},
    {"i_string_incomplete_surrogate_pair.json", true},
    {"i_string_incomplete_surrogates_escape_valid.json", true},
    {"i_string_invalid_lonely_surrogate.json", true},
    {"i_string_invalid_surrogate.json", true},
    {"i_string_invalid_utf-8.json", true},
    {"i_string_inverted_surrogates_U+1D11E.json", true},
    {"i_string_iso_latin_1.json", true},
    {"i_string_lone_second_surrogate.json", true},
    {"i_string_lone_utf8_continuation_byte.json", true},
    {"i_string_not_in_unicode_range.json", true},
    {"i_string_overlong_sequence_2_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes_null.json", true},
    {"i_string_truncated-utf-8.json", true},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", true},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

// Checks the table and the directory against each other both ways: a file without an entry fails,
// and so does an entry without a file. A change in the suite therefore can't slip by without a
// decision in the table.
TEST(JsonConformance, EveryIIsPinned) {
  SKIP_WITHOUT_SUITE();
  auto is = files("test_parsing", "i_");
  std::set<std::string> seen;
  for (const auto& p : is) {
    std::string name = p.filename().string();
    seen.insert(name);
    auto it = kImplementationDefined.find(name);
    if (it == kImplementationDefined.end()) {
      ADD_FAILURE() << name << " is not pinned in the table";
      // There is no expected outcome to compare, and it->second must not be read at end(). The
      // remaining files are still checked.
      continue;
    }
    EXPECT_EQ(Document::parse(readBinary(p)).has_value(), it->second) << name;
  }
  for (const auto& [name, outcome] : kImplementationDefined) {
    EXPECT_TRUE(seen.count(name)) << name << " is pinned but missing from the suite";
  }
}

// The first element of a one-element array, or the root.
std::string firstText(const Document& d) {
  // An empty array would give an invalid handle here, so callers pass arrays with at least one
  // element.
  Value v = d.root();
  if (v.isArray()) v = v.first();
  // Copied out, because text() is a view that is valid only while the Document and its input live.
  return std::string(v.text());
}

TEST(JsonConformance, TransformCasesThatTouchOurRules) {
  SKIP_WITHOUT_SUITE();
  const fs::path dir = kSuite / "test_transform";
  auto load = [&](const char* name) {
    std::string bytes = readBinary(dir / name);
    // An EXPECT, since ASSERT macros return without a value and can't be used in a lambda that
    // returns a string. A missing file still ends the test at the caller's ASSERT, as empty input
    // doesn't parse.
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  };
  const std::string fffd = "\xEF\xBF\xBD";

  // Huge and odd numbers: kept as written; an integer only when it fits.
  struct NumberCase {
    const char* file;
    const char* raw;
    // Nothing when the number has a fraction or exponent or lies outside the signed 64-bit range.
    // The pairs at both ends of the range show the edge: 9223372036854775807 fits, one more
    // doesn't.
    std::optional<int64_t> integer;
  };
  const std::vector<NumberCase> numbers = {
      {"number_-9223372036854775808.json", "-9223372036854775808", INT64_MIN},
      {"number_-9223372036854775809.json", "-9223372036854775809", std::nullopt},
      {"number_9223372036854775807.json", "9223372036854775807", INT64_MAX},
      {"number_9223372036854775808.json", "9223372036854775808", std::nullopt},
      {"number_10000000000000000999.json", "10000000000000000999", std::nullopt},
      {"number_1000000000000000.json", "1000000000000000", 1000000000000000},
      {"number_1.0.json", "1.0", std::nullopt},
      {"number_1.000000000000000005.json", "1.000000000000000005", std::nullopt},
      {"number_1e-999.json", "1E-999", std::nullopt},
      {"number_1e6.json", "1E6", std::nullopt},
  };
  for (const auto& c : numbers) {
    // Kept in a named variable because the Document holds views into it; a temporary would be gone
    // before raw() is read.
    std::string bytes = load(c.file);
    auto d = Document::parse(bytes);
    ASSERT_TRUE(d) << c.file;
    Value v = d->root().first();
    // Compares the spelling, not the numeric value: 1E6 must come back as 1E6, never as 1000000.
    EXPECT_EQ(v.raw(), c.raw) << c.file;
    EXPECT_EQ(v.int64(), c.integer) << c.file;
  }

  // Duplicate keys: all members kept in order; binding takes the later.
  struct DupCase {
    const char* file;
    const char* bound;  // raw value that a field "a" ends up with
  };
  for (const DupCase& c : {DupCase{"object_same_key_different_values.json", "2"},
                           DupCase{"object_same_key_same_value.json", "1"},
                           DupCase{"object_same_key_unclear_values.json", "-0"}}) {
    std::string bytes = load(c.file);
    auto d = Document::parse(bytes);
    ASSERT_TRUE(d) << c.file;
    // size() counts duplicates, so both members are still in the tree; choosing between them is
    // left to bindFields.
    EXPECT_EQ(d->root().size(), 2u) << c.file;
    std::optional<std::string> a;
    // The field holds a pointer to a, so a must stay in place until bindFields has run.
    const std::array<Field, 1> fields = {rawField("a", a)};
    EXPECT_TRUE(bindFields(d->root(), fields));
    // The raw text is compared, so the sign of -0 has to survive. A field that was never bound is
    // an empty optional and fails the comparison.
    EXPECT_EQ(a, c.bound) << c.file;
  }
  {
    // Keys differing only in Unicode normalisation are different names.
    std::string bytes = load("object_key_nfc_nfd.json");
    auto d = Document::parse(bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->root().size(), 2u);
    // The first name is the single character U+00E9, the second a plain e followed by the
    // combining accent U+0301. Both must keep their own bytes and their order.
    EXPECT_EQ(d->root().first().name(), "\xC3\xA9");
    EXPECT_EQ(d->root().first().next().name(), "e\xCC\x81");
  }

  // Lone surrogates, escaped or encoded, read as U+FFFD.
  struct TextCase {
    const char* file;
    // A std::string and not a char pointer, since one expected text contains a NUL byte; its
    // length of 3 is given explicitly for the same reason.
    std::string text;
  };
  const std::vector<TextCase> texts = {
      {"string_1_escaped_invalid_codepoint.json", fffd},
      {"string_2_escaped_invalid_codepoints.json", fffd + fffd},
      {"string_3_escaped_invalid_codepoints.json", fffd + fffd + fffd},
      // Each byte of an encoded surrogate is one U+FFFD.
      {"string_1_invalid_codepoint.json", fffd + fffd + fffd},
      {"string_2_invalid_codepoints.json", fffd + fffd + fffd + fffd + fffd + fffd},
      {"string_3_invalid_codepoints.json",
       fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd},
      {"string_with_escaped_NULL.json", std::string("A\0B", 3)},
  };
  for (const auto& c : texts) {
    std::string bytes = load(c.file);
    auto d = Document::parse(bytes);
    ASSERT_TRUE(d) << c.file;
    EXPECT_EQ(firstText(*d), c.text) << c.file;
  }
}

TEST(JsonConformance, IStringsDecodeToReplacementCharacters) {
  SKIP_WITHOUT_SUITE();
  const std::string f = "\xEF\xBF\xBD";
  // Covers the accepted i_ files whose outcome is a string or a key. One lone surrogate escape
  // gives one U+FFFD, while bad UTF-8 gives one for each bad byte, so a six-byte overlong sequence
  // gives six. After a high surrogate with no partner, the next escape is decoded on its own: E1
  // 88 B4 is U+1234.
  const std::map<std::string, std::string> want = {
      {"i_object_key_lone_2nd_surrogate.json", f},  // the key
      {"i_string_1st_surrogate_but_2nd_missing.json", f},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", f + "\xE1\x88\xB4"},
      {"i_string_UTF-8_invalid_sequence.json", "\xE6\x97\xA5\xD1\x88" + f},
      {"i_string_UTF8_surrogate_U+D800.json", f + f + f},
      {"i_string_incomplete_surrogate_and_escape_valid.json", f + "\n"},
      {"i_string_incomplete_surrogate_pair.json", f + "a"},
      {"i_string_incomplete_surrogates_escape_valid.json", f + f + "\n"},
      {"i_string_invalid_lonely_surrogate.json", f},
      {"i_string_invalid_surrogate.json", f + "abc"},
      {"i_string_invalid_utf-8.json", f},
      {"i_string_inverted_surrogates_U+1D11E.json", f + f},
      {"i_string_iso_latin_1.json", f},
      {"i_string_lone_second_surrogate.json", f},
      {"i_string_lone_utf8_continuation_byte.json", f},
      {"i_string_not_in_unicode_range.json", f + f + f + f},
      {"i_string_overlong_sequence_2_bytes.json", f + f},
      {"i_string_overlong_sequence_6_bytes.json", f + f + f + f + f + f},
      {"i_string_overlong_sequence_6_bytes_null.json", f + f + f + f + f + f},
      {"i_string_truncated-utf-8.json", f + f},
  };
  for (const auto& [name, text] : want) {
    std::string bytes = readBinary(kSuite / "test_parsing" / name);
    auto d = Document::parse(bytes);
    ASSERT_TRUE(d) << name;
    // The only object among these files carries its odd text in the key, so the member's name is
    // read there and the string value elsewhere.
    std::string got = d->root().isObject() ? std::string(d->root().first().name()) : firstText(*d);
    EXPECT_EQ(got, text) << name;
  }
}

}  // namespace
}  // namespace deskrelay::protocol::json
