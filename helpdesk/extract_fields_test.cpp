// FieldPicker against extractField, name by name, over adversarial tables
// and generated blocks; and the sixteen-bytes-at-a-time paths of the
// scanners (entity decoding, literal search) against plain references on
// texts long enough to reach them at every alignment.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "helpdesk/extract.h"
#include "helpdesk/testing/whole_body.h"
#include "text/space.h"

namespace deskrelay::helpdesk {
namespace {

using testing::extractDataItems;
using testing::extractResult;

// FieldPicker(names).pick must give extractField(block, name) for each,
// whatever the views and storage held before, each value a view into the
// block or into its own storage.
void expectSameAsOneByOne(std::string_view block, const std::vector<std::string_view>& names) {
  std::vector<std::string_view> views(names.size(), "stale view");
  std::vector<std::string> storage(names.size(), std::string("stale storage"));
  FieldPicker(names).pick(block, views, storage);
  auto within = [](std::string_view v, std::string_view in) {
    return v.data() >= in.data() && v.data() + v.size() <= in.data() + in.size();
  };
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(views[i], extractField(block, names[i]))
        << "block [" << block << "] name [" << names[i] << "] at " << i;
    ASSERT_TRUE(views[i].empty() || within(views[i], block) || within(views[i], storage[i]))
        << "block [" << block << "] name [" << names[i] << "] at " << i;
  }
}

TEST(FieldPicker, Table) {
  const std::string manyOpen(40, '<');  // more '<' before a '>' than the pass keeps
  struct Case {
    std::string block;
    std::vector<std::string_view> names;
  };
  const std::vector<Case> cases = {
      {"<a>1</a><b>2</b>", {"a", "b", "c"}},
      {"<A>1</a><B> 2 </B>", {"b", "a"}},
      // Nested and overlapping: each name's own first open and next close.
      {"<a><b>x</a>y</b>", {"a", "b"}},
      {"<a>1<a>2</a>3</a>", {"a"}},
      {"</a><a>v</a>", {"a"}},
      {"<a>unclosed", {"a"}},
      {"<a>v</a >", {"a"}},
      {"<a x>v</a>", {"a"}},
      {"<ab>1</ab><a>2</a>", {"a", "ab"}},
      {"<a>1</ab></a>", {"a", "ab"}},
      // The same name twice, and names that are prefixes of each other.
      {"<dt_fim>1</dt_fim><dt>2</dt>", {"dt", "dt_fim", "dt"}},
      // Tags whose text holds '<'.
      {"<a<b>v</b></a<b>", {"a<b", "b", "a"}},
      {"<<a>>v</a>", {"a"}},
      // The empty name and names that start with '/'.
      {"<>e</>", {"", "a"}},
      {"</a>x<//a>", {"/a", "a"}},
      // Names the one-pass scan does not take: non-ASCII, or holding '>'.
      {"<a>b>v</a>b>", {"a>b", "a"}},
      {"<ÀB>1</àb>", {"àb", "ab"}},
      {"<İ>1</İ><i>2</i>", {"i", "İ"}},
      // Case folding beyond ASCII in the text: KELVIN SIGN and LONG S.
      {"<\xE2\x84\xAA>k</k><\xC5\xBF>s</S>", {"k", "s"}},
      {"<ta\xE2\x84\xAA>v</TAK>", {"tak"}},
      // Non-ASCII values and bytes that are not UTF-8.
      {"<a>\xC3\x82ngela S\xC3\xA1</a><b>\xFF</b>", {"a", "b"}},
      {"<\xFF>x</\xFF>", {"a"}},
      // Entities and white space in the value.
      {"<a> &amp;lt;x&amp;quot; </a>", {"a"}},
      {"<a>\xC2\xA0v\xE3\x80\x80</a>", {"a"}},
      // Many '<' before a '>': the slow way, same answer.
      {manyOpen + "a>v</a>", {"a"}},
      {"<a>" + manyOpen + "</a>", {"a"}},
      {"", {"a", ""}},
  };
  for (const Case& c : cases) expectSameAsOneByOne(c.block, c.names);
}

TEST(FieldPicker, MoreNamesThanOnePassHolds) {
  std::string block;
  std::vector<std::string> owned;
  for (int i = 0; i < 40; ++i) {
    owned.push_back("f" + std::to_string(i));
    block += "<F" + std::to_string(i) + ">" + std::to_string(i * 7) + "</f" + std::to_string(i) + ">";
  }
  std::vector<std::string_view> names(owned.begin(), owned.end());
  names.push_back("f3");
  names.push_back("missing");
  expectSameAsOneByOne(block, names);
}

TEST(FieldPicker, SetsOnlyAsManyValuesAsTheNamesViewsAndStorageHold) {
  const std::vector<std::string_view> names = {"a", "b"};
  const FieldPicker picker(names);
  std::array<std::string_view, 3> views = {"x", "y", "z"};
  std::array<std::string, 3> storage;
  picker.pick("<a>1</a><b>2</b>", views, storage);
  EXPECT_EQ(views[0], "1");
  EXPECT_EQ(views[1], "2");
  EXPECT_EQ(views[2], "z");
  std::array<std::string_view, 1> one = {"x"};
  picker.pick("<a>1</a><b>2</b>", one, storage);
  EXPECT_EQ(one[0], "1");
  std::array<std::string_view, 2> two = {"x", "y"};
  std::array<std::string, 1> oneRoom;
  picker.pick("<a>1</a><b>2</b>", two, oneRoom);
  EXPECT_EQ(two[0], "1");
  EXPECT_EQ(two[1], "y");
}

// A value that needs no decoding is not copied; a decoded one goes into
// the caller's storage, whose room is reused.
TEST(FieldPicker, ReusesTheCallersStorage) {
  const std::vector<std::string_view> names = {"a"};
  const FieldPicker picker(names);
  std::array<std::string_view, 1> views;
  std::array<std::string, 1> storage;
  const std::string plain = "<a> a value that needs no decoding </a>";
  picker.pick(plain, views, storage);
  EXPECT_EQ(views[0], "a value that needs no decoding");
  EXPECT_EQ(views[0].data(), plain.data() + 4);
  picker.pick("<a>a value longer than the small-string buffer &amp;amp;</a>", views, storage);
  EXPECT_EQ(views[0], "a value longer than the small-string buffer &amp;");
  const char* room = storage[0].data();
  EXPECT_EQ(views[0].data(), room);
  picker.pick("<a>shorter, still long enough &amp;lt;</a>", views, storage);
  EXPECT_EQ(views[0], "shorter, still long enough &lt;");
  EXPECT_EQ(storage[0].data(), room);
  EXPECT_EQ(views[0].data(), room);
}

const std::vector<std::string_view> kBits = {
    "<", ">", "</", "/", "<a>", "</a>", "<A>", "</A>", "<ab>", "</AB>", "<a b>", "<k>", "</K>",
    "<\xE2\x84\xAA>", "</\xE2\x84\xAA>", "<s>", "</\xC5\xBF>", "<dt_fim>", "</DT_FIM>", "<a<b>",
    "</a<b>", "<>", "</>", "<//a>", "v", " ", "\n", "&amp;", "&quot;", "&amp;lt;", "\xC3\xA9",
    "\xFF", "\xE2\x84", "<\xC3\x80" "b>", "</\xC3\xA0" "B>"};
const std::vector<std::string_view> kNames = {"a", "A", "ab", "k", "s", "dt_fim", "a<b", "",
                                              "/a", "b", "a>b", "\xC3\xA0" "b", "missing"};

TEST(FieldPicker, RandomBlocksAgreeWithExtractField) {
  std::mt19937_64 rng(9);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t found = 0;
  for (int iter = 0; iter < 40000; ++iter) {
    std::string block;
    // Short blocks, and long ones that cross many sixteen-byte steps.
    const size_t tokens = pick(iter % 8 == 0 ? 200 : 24);
    for (size_t i = 0; i < tokens; ++i) block += kBits[pick(kBits.size())];
    std::vector<std::string_view> names(1 + pick(6));
    for (auto& n : names) n = kNames[pick(kNames.size())];
    expectSameAsOneByOne(block, names);
    for (auto n : names) found += !extractField(block, n).empty();
  }
  EXPECT_GT(found, 10000u);  // the generator reaches real matches
}

// A value's edges decide whether trimming can be skipped: every byte at
// either end, and multi-byte white space and other characters at both.
TEST(FieldPicker, ValueEdgesAgreeWithTrimSpace) {
  auto expectTrimmedLikeTrimSpace = [](const std::string& raw) {
    const std::string block = "<a>" + raw + "</a>";
    const std::string want = decodeEntities(text::trimSpace(raw));
    ASSERT_EQ(extractField(block, "a"), want) << "[" << raw << "]";
    expectSameAsOneByOne(block, {"a", "b"});
  };
  for (int b = 0; b < 256; ++b) {
    if (b == '<') continue;  // would end the value
    const std::string c(1, static_cast<char>(b));
    for (const std::string& raw : {c, c + "mid", "mid" + c, c + "mid" + c, c + c}) {
      expectTrimmedLikeTrimSpace(raw);
    }
  }
  const std::vector<std::string> edges = {
      "", " ", "\t", "\r\n", "\xC2\xA0", "\xC2\x85", "\xE2\x80\x83", "\xE3\x80\x80",
      "\xC3\xA9", "\xFF", "\x80", "\xE2\x80", "&amp;", "&lt;", "x"};
  for (const std::string& front : edges) {
    for (const std::string& back : edges) {
      expectTrimmedLikeTrimSpace(front + "v a l" + back);
      expectTrimmedLikeTrimSpace(front + back);
    }
  }
}

// Values of every length up to past two words, with or without an entity
// at each place: the word-at-a-time test for '&' against plain decoding.
TEST(FieldPicker, EntityAtEveryPlaceOfAValue) {
  for (size_t n = 1; n <= 40; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (std::string_view ent : {"&amp;", "&lt;", "&", "&q"}) {
        std::string raw(n, 'v');
        if (at < n) raw.replace(at, 1, ent);
        const std::string block = "<a>" + raw + "</a>";
        ASSERT_EQ(extractField(block, "a"), decodeEntities(raw)) << raw;
        expectSameAsOneByOne(block, {"a"});
      }
    }
  }
}

// ----------------------------------------- the sixteen-bytes-at-a-time paths

std::string fourPass(std::string s) {
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                          {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}}) {
    std::string out;
    size_t i = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, i)) {
      out.append(s, i, at - i);
      out.append(to);
      i = at + from.size();
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
  }
  return s;
}

// Long texts of entity pieces at every alignment, so that entities meet the
// sixteen-byte steps anywhere: whole entities and their cut prefixes, and
// near misses of the whole-word compares.
TEST(VectorPaths, DecodeEntitiesOfLongTextsAtEveryAlignment) {
  struct Alphabet {
    const char* what;
    std::vector<std::string_view> bits;
    uint64_t seed;
  };
  const std::vector<Alphabet> alphabets = {
      {"entities and their prefixes",
       {"&lt;", "&gt;", "&amp;", "&quot;", "&amp;quot;", "&amp;lt;", "&", "&l", "&am", "&quo", "x",
        "abcdefghijklmnop", "\xC3\xA9", ";"},
       10},
      {"near misses",
       {"&lt;", "&gt;", "&lt", "&gt", "&lT;", "&Lt;", "&gt:", "&l;", "&g;", "&lt&gt;", "&&",
        "&amp", "&amp;", "&amp;quot", "&amp;quot;", "&quot", "&quot;", "&qu;", "&a", "<", ">",
        "x", "0123456789abcdef"},
       12},
  };
  for (const Alphabet& a : alphabets) {
    SCOPED_TRACE(a.what);
    std::mt19937_64 rng(a.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int iter = 0; iter < 3000; ++iter) {
      std::string s;
      const size_t n = pick(80);
      for (size_t i = 0; i < n; ++i) s += a.bits[pick(a.bits.size())];
      for (size_t shift = 0; shift < 17; ++shift) {
        const std::string t = std::string(shift, 'y') + s;
        ASSERT_EQ(decodeEntities(t), fourPass(t)) << t;
      }
    }
  }
}

// Every block between "<dataitem>" and the next "</dataitem>", by find().
std::vector<std::string> itemsByFind(std::string_view s) {
  std::vector<std::string> out;
  for (size_t at = s.find("<dataitem>"); at != std::string_view::npos;) {
    const size_t from = at + 10;
    const size_t end = s.find("</dataitem>", from);
    if (end == std::string_view::npos) break;
    out.emplace_back(s.substr(from, end - from));
    at = s.find("<dataitem>", end + 11);
  }
  return out;
}

TEST(VectorPaths, LiteralSearchInLongTextsAtEveryAlignment) {
  // Near misses share the first and last byte of a literal.
  const std::vector<std::string_view> bits = {"<dataitem>", "</dataitem>", "<dataitex>",
                                              "</datai>em>", "<dt_inicio>", "<", ">", "</",
                                              "x", "0123456789abcdef", "<dataitem", "/dataitem>"};
  std::mt19937_64 rng(11);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t items = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::string s;
    const size_t n = pick(60);
    for (size_t i = 0; i < n; ++i) s += bits[pick(bits.size())];
    for (size_t shift = 0; shift < 17; ++shift) {
      const std::string t = std::string(shift, 'y') + s;
      const std::vector<std::string> want = itemsByFind(t);
      ASSERT_EQ(extractDataItems(t), want) << t;
      items += want.size();
      const std::string wrapped = "<result>" + t + "</result>";
      ASSERT_EQ(extractResult(wrapped), fourPass(t)) << t;
    }
  }
  EXPECT_GT(items, 20000u);
}

}  // namespace
}  // namespace deskrelay::helpdesk
