// Differential tests: every scanner against its pattern run by RE2 (the
// oracle, a test-only dependency) over generated and adversarial inputs;
// decodeEntities against the literal four-pass definition; RowStream fed in
// every 2-way split (and random multi-way splits) against
// extractDataItems(extractResult(body)).
//
// RE2 in UTF-8 mode cannot match across a byte that is not valid UTF-8, so
// inputs holding such bytes run the oracle in Latin-1 mode; their alphabets
// hold no KELVIN SIGN or LONG S (those fold with k and s only in UTF-8).
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/scanners.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/testing/fake_transport.h"
#include "helpdesk/testing/picking_row_reader.h"
#include "helpdesk/testing/whole_body.h"
#include "text/case.h"
#include "text/space.h"
#include "text/utf8.h"

namespace deskrelay::helpdesk {
namespace {

using V = std::vector<std::string>;
using testing::extractDataItems;
using testing::extractResult;

// ------------------------------------------------------------- the oracle

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // Copies the text between matches and resumes after each one, so replaced text is not searched
  // again in the same pass: "&amp;amp;" becomes "&amp;", not "&". `from` must not be empty, since
  // i would then stop advancing and the loop would not end.
  std::string out;
  size_t i = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, i)) {
    out.append(s, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

std::string fourPass(std::string_view s) {
  // The order of the passes decides what nested entities give. "&amp;lt;" ends as "&lt;", because
  // the "&lt;" pass has already run when the "&" appears; "&amp;quot;" ends as a plain quote,
  // because the "&quot;" pass is still to come.
  std::string t(s);
  t = replaceAll(t, "&lt;", "<");
  t = replaceAll(t, "&gt;", ">");
  t = replaceAll(t, "&amp;", "&");
  t = replaceAll(t, "&quot;", "\"");
  return t;
}

bool validUtf8(std::string_view s) {
  // Steps by whole decoded characters and stops at the first invalid one. An empty text counts as
  // valid, so it takes the UTF-8 pattern.
  for (size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decodeAt(s, i);
    if (d.cp == text::kInvalid) return false;
    i += d.len;
  }
  return true;
}

// One compiled pattern per encoding.
class Oracle {
 public:
  // Both forms are compiled up front, and a pattern that fails to compile is reported here with
  // its text, rather than showing up later as a scanner that seems to disagree.
  explicit Oracle(const std::string& pattern)
      : utf8_(pattern, RE2::Quiet), latin1_(pattern, latin1Options()) {
    EXPECT_TRUE(utf8_.ok()) << pattern;
    EXPECT_TRUE(latin1_.ok()) << pattern;
  }
  // The choice looks at the finished input, not at the alphabet it was drawn from: stray pieces
  // can join into a valid character, as "\xC3" followed by "\x80" does, and such a text belongs in
  // UTF-8 mode.
  const RE2& for_(std::string_view input) const { return validUtf8(input) ? utf8_ : latin1_; }

 private:
  static RE2::Options latin1Options() {
    RE2::Options o(RE2::Quiet);
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }
  RE2 utf8_, latin1_;
};

// Searches anywhere in `s` and gives the first capture. An empty capture and no match stay
// distinct (an empty string against nullopt), which callers that test for a match depend on.
std::optional<std::string> oracleFirst(const Oracle& o, std::string_view s) {
  std::string cap;
  if (!RE2::PartialMatch(s, o.for_(s), &cap)) return std::nullopt;
  return cap;
}

std::string oracleResult(std::string_view xml) {
  static const Oracle o("<result[^>]*>([\\s\\S]*?)</result>");
  auto cap = oracleFirst(o, xml);
  // The capture is cut from the raw text first and decoded afterwards, so an escaped
  // "&lt;/result&gt;" inside does not end it. No match and an empty element both give "".
  return cap ? fourPass(*cap) : "";
}

V oracleItems(std::string_view decoded) {
  static const Oracle o("<dataitem>([\\s\\S]*?)</dataitem>");
  V out;
  // `in` is a view that FindAndConsume moves past each match, so `decoded` has to stay alive
  // throughout. A match holds at least its two tags, so each round makes progress and the loop
  // ends.
  re2::StringPiece in(decoded.data(), decoded.size());
  std::string cap;
  // The encoding is picked once from the whole text and kept for the scan, even if what remains
  // after some matches would be valid UTF-8 by itself.
  const RE2& re = o.for_(decoded);
  while (RE2::FindAndConsume(&in, re, &cap)) out.push_back(cap);
  return out;
}

std::string oracleField(std::string_view block, const std::string& field) {
  // Patterns are compiled once per field name and kept, as tests ask for the same few names many
  // thousands of times. The name goes into the pattern unescaped, so it must hold no characters
  // special to a regular expression; an empty name is fine and looks for "<>" and "</>".
  static std::map<std::string, std::unique_ptr<Oracle>> cache;
  auto& o = cache[field];
  if (!o) o = std::make_unique<Oracle>("(?i)<" + field + ">([\\s\\S]*?)</" + field + ">");
  // The lazy capture stops at the first closing tag after the first opening one. Decoding comes
  // before trimming, so the order matters if decoding were to expose space at the ends.
  auto cap = oracleFirst(*o, block);
  return cap ? std::string(text::trimSpace(fourPass(*cap))) : "";
}

FieldMap oracleAllFields(std::string_view block) {
  static const Oracle o("<([^/][^>]*)>([^<]*)</[^>]+>");
  FieldMap m;
  re2::StringPiece in(block.data(), block.size());
  std::string k, v;
  const RE2& re = o.for_(block);
  while (RE2::FindAndConsume(&in, re, &k, &v)) {
    // Keys are lowered but not trimmed, and the last match wins: "<A>1</A><a>2</a>" gives one
    // entry, "a" with "2". The closing tag need not carry the opening tag's name, so "<a>1</b>"
    // also sets "a".
    m.insert_or_assign(text::lowerText(k), std::string(text::trimSpace(fourPass(v))));
  }
  return m;
}

std::optional<std::string> oracleToken(std::string_view body) {
  // The capture needs at least one character and no "<", so "<result></result>" gives no token at
  // all. Unlike oracleResult, the text comes back undecoded.
  static const Oracle o("<result[^>]*>([^<]+)</result>");
  return oracleFirst(o, body);
}

// -------------------------------------------------------------- generators

class Gen {
 public:
  // Each test passes its own fixed seed, so a run repeats with the same standard library. The
  // distribution's results may differ between libraries, which is why the tests check their counts
  // against loose lower bounds.
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Joins 0 to maxTokens random tokens. Alphabets hold broken pieces as well as whole tags and
  // entities, so that neighbours can complete each other: "&amp" then ";" makes an entity that is
  // not one token.
  std::string tokens(const std::vector<std::string_view>& alphabet, size_t maxTokens) {
    std::string s;
    const size_t n = pick(maxTokens + 1);
    for (size_t i = 0; i < n; ++i) s += alphabet[pick(alphabet.size())];
    return s;
  }
  // Uniform over 0 to n - 1. n must be at least 1: with 0 the upper bound would wrap round to the
  // largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

const std::vector<std::string_view> kEntityBits = {
    "&", "&l", "&lt", "&lt;", "&g", "&gt;", "&a", "&am", "&amp", "&amp;", "&q", "&quot", "&quot;",
    "&amp;quot;", "&amp;lt;", "&amp;amp;", "lt;", "gt;", "amp;", "quot;", ";", "x", " ", "\n"};

const std::vector<std::string_view> kInvalidBits = {"\xFF", "\x80", "\xC3", "\xE2\x84", "\xFE"};

std::vector<std::string_view> withInvalid(std::vector<std::string_view> a) {
  a.insert(a.end(), kInvalidBits.begin(), kInvalidBits.end());
  return a;
}

// A text built around a skeleton: each skeleton piece is kept, and noise
// tokens (0 to maxNoise of them) go between the pieces.
std::string around(Gen& g, const std::vector<std::string_view>& skeleton,
                   const std::vector<std::string_view>& noise, size_t maxNoise) {
  // Noise also goes before the first piece and after the last, so three pieces leave four places
  // for it. The pieces keep their order, which makes matches far more common than purely random
  // tokens would.
  std::string s;
  for (std::string_view piece : skeleton) {
    s += g.tokens(noise, maxNoise);
    s += piece;
  }
  s += g.tokens(noise, maxNoise);
  return s;
}

// A skeleton of the given pieces, each kept with probability 3/4.
std::vector<std::string_view> some(Gen& g, const std::vector<std::string_view>& pieces) {
  std::vector<std::string_view> out;
  for (auto p : pieces) {
    // Pieces are dropped independently. A three-piece skeleton stays whole in 27 of 64 cases,
    // about 42%, and the rest test openers without closers and the reverse.
    if (g.pick(4) != 0) out.push_back(p);
  }
  return out;
}

// ----------------------------------------------------------------- entities

TEST(DiffDecodeEntities, ExhaustiveShort) {
  // Twelve distinct characters, enough to spell all four entities. Six places just fit "&quot;",
  // the longest of them, while nested forms such as "&amp;lt;" need eight and are left to the
  // random test.
  const std::string alpha = "&ltgampquo;x";
  std::string s;
  size_t count = 0;
  // Every text of up to 6 characters over the alphabet.
  std::function<void(size_t)> rec = [&](size_t depth) {
    // ASSERT_EQ returns from the enclosing function, so the lambda must return void; it leaves
    // this call of rec, not the whole test.
    ASSERT_EQ(decodeEntities(s), fourPass(s)) << s;
    ++count;
    if (depth == 6) return;
    for (char c : alpha) {
      s.push_back(c);
      rec(depth + 1);
      s.pop_back();
    }
  };
  rec(0);
  // Lengths 0 to 6 over 12 characters make 3,257,437 texts, so the bound shows that the recursion
  // really covered them.
  EXPECT_GT(count, 3000000u);
}

TEST(DiffDecodeEntities, RandomAndStreamed) {
  Gen g(1);
  for (int iter = 0; iter < 20000; ++iter) {
    const std::string s = g.tokens(kEntityBits, 20);
    const std::string want = fourPass(s);
    ASSERT_EQ(decodeEntities(s), want) << s;
    // Streamed at every 2-way split.
    for (size_t cut = 0; cut <= s.size(); ++cut) {
      // A fresh decoder for each cut, since it carries state from one feed to the next. A piece
      // that ends in "&am" cannot be settled until more text comes; flush tells the decoder that
      // none will.
      scan::EntityDecoder d;
      std::string out;
      d.feed(std::string_view(s).substr(0, cut), out);
      d.feed(std::string_view(s).substr(cut), out);
      d.flush(out);
      ASSERT_EQ(out, want) << s << " cut " << cut;
    }
    // And byte by byte.
    scan::EntityDecoder d;
    std::string out;
    // The hardest split: each entity is spread over as many feeds as it has bytes, four to six, so
    // a partial match has to survive several calls.
    for (char c : s) d.feed(std::string_view(&c, 1), out);
    d.flush(out);
    ASSERT_EQ(out, want) << s;
  }
}

// ------------------------------------------------------------------ result

const std::vector<std::string_view> kResultBits = {
    "<result", "<result>", "</result>", "</result", "</res", "<", ">", "/", "<results ", " a='1'",
    "<Result>", "</RESULT>", "x", "\n", "&lt;", "&gt;", "&amp;", "&quot;", "&amp;quot;",
    "&amp;lt;", "&", "lt;", "\xC3\xA9", "\xE2\x84\xAA", "<result/>", "<<result>>"};

TEST(DiffExtractResult, Random) {
  Gen g(2);
  int nonEmpty = 0;
  for (int iter = 0; iter < 50000; ++iter) {
    const auto& noise = iter % 2 ? kResultBits : withInvalid(kResultBits);
    // Two thirds of the inputs are built around a result element and the rest are loose tokens.
    // Even iterations add the invalid bytes, so both encodings meet both kinds of input.
    const std::string s = iter % 3 ? around(g, some(g, {"<result", ">", "</result>"}), noise, 3)
                                   : g.tokens(noise, 16);
    const std::string want = oracleResult(s);
    ASSERT_EQ(extractResult(s), want) << s;
    // The comparison alone would also pass if both sides gave "" throughout; this count makes sure
    // that real captures were compared.
    nonEmpty += !want.empty();
  }
  EXPECT_GT(nonEmpty, 8000);
}

TEST(DiffLoginToken, Random) {
  Gen g(3);
  int found = 0;
  for (int iter = 0; iter < 50000; ++iter) {
    const auto& noise = iter % 2 ? kResultBits : withInvalid(kResultBits);
    const std::string s = iter % 3 ? around(g, some(g, {"<result", ">", "</result>"}), noise, 3)
                                   : g.tokens(noise, 16);
    const auto mine = scan::findLoginToken(s);
    const auto want = oracleToken(s);
    // Presence is compared first, so that neither optional is dereferenced below unless both hold
    // a token.
    ASSERT_EQ(mine.has_value(), want.has_value()) << s;
    if (want) {
      ASSERT_EQ(std::string(*mine), *want) << s;
    }
    found += want.has_value();
  }
  EXPECT_GT(found, 4000);
}

// ---------------------------------------------------------------- dataitem

const std::vector<std::string_view> kItemBits = {
    "<dataitem>", "</dataitem>", "<dataitem", "</dataitem", "</data", "<data", "<DataItem>",
    "</DATAITEM>", "<dataitem x>", "<", ">", "/", "x", "\n", "<A>1</A>", "&lt;", "\xC3\xA9", "<>"};

TEST(DiffExtractDataItems, Random) {
  Gen g(4);
  size_t items = 0;
  for (int iter = 0; iter < 50000; ++iter) {
    const auto& noise = iter % 2 ? kItemBits : withInvalid(kItemBits);
    const std::string s =
        iter % 3 ? around(g, some(g, {"<dataitem>", "</dataitem>", "<dataitem>", "</dataitem>"}),
                          noise, 3)
                 : g.tokens(noise, 16);
    const V want = oracleItems(s);
    ASSERT_EQ(extractDataItems(s), want) << s;
    items += want.size();
  }
  EXPECT_GT(items, 20000u);
}

// ------------------------------------------------------------------- field

const std::vector<std::string_view> kFieldBits = {
    "<", ">", "</", "/", "<a>", "</a>", "<A>", "</A>", "<ab>", "</ab>", "<a b>", "<k>", "</K>",
    "<\xE2\x84\xAA>", "</\xE2\x84\xAA>", "<s>", "</S>", "<\xC5\xBF>", "</\xC5\xBF>", "<\xC4\xB0>",
    "</i>", "<I>", "<nome_x>", "</NOME_X>", "<Nome_X>", "v", " ", "\n", "\t", "&amp;", "&quot;",
    "&amp;lt;", "&lt;", "\xC3\xA9", "\xC2\xA0", "<>", "</>", "<<a>", "<e/>", "<p><c>", "</c></p>"};

const std::vector<std::string_view> kFieldBitsAscii = {
    "<", ">", "</", "/", "<a>", "</a>", "<A>", "</A>", "<ab>", "</ab>", "<a b>", "<k>", "</K>",
    "<s>", "</S>", "</i>", "<I>", "<nome_x>", "</NOME_X>", "<Nome_X>", "v", " ", "\n", "&amp;",
    "&quot;", "&amp;lt;", "<>", "</>", "<<a>", "<e/>", "<p><c>", "</c></p>", "\xC3\xA9"};

TEST(DiffExtractField, Random) {
  int nonEmpty = 0, folded = 0;
  const std::vector<std::string> fields = {"a", "A", "k", "K", "s", "S", "i", "ab", "nome_x",
                                           "NOME_X", "c", "p", "e", ""};
  Gen g(5);
  for (int iter = 0; iter < 60000; ++iter) {
    const std::string& f = fields[g.pick(fields.size())];
    const auto& noise = iter % 2 ? kFieldBits : withInvalid(kFieldBitsAscii);
    std::string s;
    if (iter % 3) {
      // Around an element of the field's name, in a random letter case,
      // with K and S written as KELVIN SIGN and LONG S now and then.
      std::string open = "<", close = "</";
      for (char c : f) {
        const char lc = char(std::tolower(c));
        const bool up = g.pick(2);
        std::string ch(1, up ? char(std::toupper(c)) : lc);
        // Only odd iterations write these two letters, because even ones may hold invalid bytes
        // and so run in Latin-1 mode, where the pattern does not fold them with k and s.
        if (lc == 'k' && iter % 2 && g.pick(2)) ch = "\xE2\x84\xAA";
        if (lc == 's' && iter % 2 && g.pick(2)) ch = "\xC5\xBF";
        open += ch;
        // The closing tag takes either the same form as the opening one or plain lower case, so
        // pairs such as "<K>" with "</k>" occur and must still match.
        close += g.pick(2) ? ch : std::string(1, lc);
      }
      open += ">", close += ">";
      s = around(g, some(g, {open, close}), noise, 3);
    } else {
      s = g.tokens(noise, 14);
    }
    const std::string want = oracleField(s, f);
    ASSERT_EQ(extractField(s, f), want) << s << " field " << f;
    nonEmpty += !want.empty();
    // Counts non-empty values from texts holding either special letter anywhere, including in the
    // noise; it does not show that the matching tag itself was written with one.
    folded += !want.empty() && (s.find("\xE2\x84\xAA") != std::string::npos ||
                                s.find("\xC5\xBF") != std::string::npos);
  }
  EXPECT_GT(nonEmpty, 8000);
  EXPECT_GT(folded, 2000);
}

TEST(DiffExtractAllFields, Random) {
  Gen g(6);
  size_t entries = 0;
  for (int iter = 0; iter < 60000; ++iter) {
    const std::string s = g.tokens(iter % 2 ? kFieldBits : withInvalid(kFieldBitsAscii), 14);
    const FieldMap want = oracleAllFields(s);
    ASSERT_EQ(extractAllFields(s), want) << s;
    entries += want.size();
  }
  EXPECT_GT(entries, 20000u);
}

TEST(DiffExtractAllFields, ExhaustiveShort) {
  // Every text of up to 7 characters over the pattern's own alphabet.
  const std::string alpha = "<>/a\n";
  std::string s;
  std::function<void(size_t)> rec = [&](size_t depth) {
    ASSERT_EQ(extractAllFields(s), oracleAllFields(s)) << s;
    ASSERT_EQ(extractField(s, "a"), oracleField(s, "a")) << s;
    // This alphabet cannot spell "dataitem", so here the check is that broken tags yield no rows.
    ASSERT_EQ(extractDataItems(s), oracleItems(s)) << s;
    if (depth == 7) return;
    for (char c : alpha) {
      s.push_back(c);
      rec(depth + 1);
      s.pop_back();
    }
  };
  rec(0);
}

// --------------------------------------------------------------- RowStream

struct StreamOutcome {
  V rows;
  bool complete;
};

// The cuts must be in ascending order and within the body: a smaller one would make c - at wrap
// round and feed too much. Equal cuts are allowed and feed an empty chunk.
StreamOutcome streamIn(std::string_view body, const std::vector<size_t>& cuts) {
  StreamOutcome o;
  // Each block is copied, so the collected rows do not depend on the reader's memory after the
  // callback returns.
  RowReader rs([&](std::string_view b) { o.rows.emplace_back(b); });
  size_t at = 0;
  for (size_t c : cuts) {
    rs.feed(body.substr(at, c - at));
    at = c;
  }
  rs.feed(body.substr(at));
  o.complete = rs.complete();
  return o;
}

void checkAllSplits(const std::string& body) {
  static const Oracle o("<result[^>]*>([\\s\\S]*?)</result>");
  // Taken from the pattern itself and not from an empty result: "<result></result>" is a complete
  // answer with no rows, and the reader must report it as complete.
  const bool matched = oracleFirst(o, body).has_value();
  const V want = extractDataItems(extractResult(body));
  // Ties the whole-body helpers to the oracle first, so that `want` can then stand for both in the
  // comparisons of each split.
  ASSERT_EQ(want, oracleItems(oracleResult(body))) << body;
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    const StreamOutcome got = streamIn(body, {cut});
    ASSERT_EQ(got.complete, matched) << body << " cut " << cut;
    // Rows handed out before the result element closes are tentative, so without a match there is
    // nothing they have to equal.
    if (matched) {
      ASSERT_EQ(got.rows, want) << body << " cut " << cut;
    }
  }
  std::vector<size_t> every;
  // Cutting before each byte but the first feeds the body one byte at a time. Bodies of zero or
  // one byte produce no cuts and go in as a single chunk.
  for (size_t i = 1; i < body.size(); ++i) every.push_back(i);
  const StreamOutcome bytes = streamIn(body, every);
  ASSERT_EQ(bytes.complete, matched) << body;
  if (matched) {
    ASSERT_EQ(bytes.rows, want) << body;
  }
}

const std::vector<std::string_view> kBodyBits = {
    "<result>", "<result a='x'>", "</result>", "</res", "<", ">", "&lt;dataitem&gt;",
    "&lt;/dataitem&gt;", "&lt;dataitem", "&gt;", "&lt;/data", "&amp;lt;dataitem&amp;gt;",
    "&lt;A&gt;1&lt;/A&gt;", "&amp;quot;", "&amp;", "&quot;", "&", "x", "\n", "\xC3\xA9",
    "<dataitem>", "</dataitem>", "&l", "t;", "&am", "p;"};

TEST(DiffRowStream, EveryTwoWaySplit) {
  Gen g(7);
  int withRows = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const auto& noise = iter % 2 ? kBodyBits : withInvalid(kBodyBits);
    const std::string body =
        iter % 4 ? around(g,
                          some(g, {"<result", ">", "&lt;dataitem&gt;", "&lt;/dataitem&gt;",
                                   "&lt;dataitem&gt;", "&lt;/dataitem&gt;", "</result>"}),
                          noise, 2)
                 : g.tokens(noise, 18);
    checkAllSplits(body);
    // A failed ASSERT in checkAllSplits returns only from that helper. Without this test the loop
    // would carry on and repeat failures for further bodies.
    if (::testing::Test::HasFatalFailure()) return;
    withRows += !extractDataItems(extractResult(body)).empty();
  }
  EXPECT_GT(withRows, 400);
  checkAllSplits(testing::queryAnswer({"<A>1</A><B>&amp;quot;x&amp;lt;</B>", "", "<C>z</C>"}));
}

TEST(DiffRowStream, RandomSplitsOfLargeAnswers) {
  Gen g(8);
  for (int iter = 0; iter < 40; ++iter) {
    V rows;
    const size_t n = 200 + g.pick(800);
    for (size_t i = 0; i < n; ++i) {
      rows.push_back("<RESPONSAVEL>Fulano &amp;amp; " + std::to_string(i) +
                     "</RESPONSAVEL><Total_FUNC>01:02:03</Total_FUNC><X>&amp;lt;&amp;quot;</X>");
    }
    std::string body = testing::queryAnswer(rows);
    // Removes less than half of the body, and possibly nothing, so `matched` has to be worked out
    // from what is left.
    if (iter % 4 == 3) body.resize(body.size() - g.pick(body.size() / 2));  // cut short
    const V want = extractDataItems(extractResult(body));
    // An empty result can stand for no match here because these answers hold at least 200 rows; a
    // matched result is therefore not empty.
    const bool matched = !extractResult(body).empty();
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<size_t> cuts;
      const size_t k = 1 + g.pick(200);
      for (size_t j = 0; j < k; ++j) cuts.push_back(g.pick(body.size() + 1));
      // streamIn needs ascending cuts. Repeated positions are kept on purpose of coverage, as they
      // become empty chunks.
      std::sort(cuts.begin(), cuts.end());
      const StreamOutcome got = streamIn(body, cuts);
      ASSERT_EQ(got.complete, matched);
      if (matched) {
        ASSERT_EQ(got.rows, want);
        ASSERT_EQ(got.rows.size(), n);
      }
    }
  }
}

// ------------------------------------------------- RowStream read for fields

const std::vector<std::string_view> kFieldNames = {"responsavel", "dt_inicio", "minutos", "k",
                                                   "nada"};

// Per row, the oracle's value of each name.
std::vector<V> oracleFieldRows(std::string_view body) {
  std::vector<V> out;
  // Values are decoded twice, once with the whole result and once per field: "&amp;lt;" in the
  // body is "&lt;" in the block and "<" in the value.
  for (const std::string& block : oracleItems(oracleResult(body))) {
    V values;
    for (std::string_view name : kFieldNames) values.push_back(oracleField(block, std::string(name)));
    out.push_back(std::move(values));
  }
  return out;
}

struct FieldOutcome {
  std::vector<V> rows;
  bool complete = false;
  size_t fromText = 0;  // rows with a value that is a view into the text fed
};

// `body` cut at `cuts` into `reader` (RowStream, or the general reader), its
// rows collected through `rows`. A row the template reads hands out each
// value that needs no decoding as a view into the text being fed, where the
// general reader's values lie in its own decoded copy: such a row counts
// in fromText.
template <class Reader>
FieldOutcome fieldsIn(std::string_view body, const std::vector<size_t>& cuts) {
  FieldOutcome o;
  std::string_view fed;
  // The values are copied because the views last only for the call. Their addresses are tested
  // here too, while both `fed` and the views still point at live text.
  Reader rs(kFieldNames, [&](std::span<const std::string_view> v) {
    o.rows.emplace_back(v.begin(), v.end());
    o.fromText += std::any_of(v.begin(), v.end(), [&](std::string_view x) {
      // Empty values are skipped, as their address says nothing about where they came from. any_of
      // adds 0 or 1, so a row counts once however many of its values lie in the chunk.
      return !x.empty() && x.data() >= fed.data() && x.data() + x.size() <= fed.data() + fed.size();
    });
  });
  size_t at = 0;
  auto feed = [&](std::string_view piece) {
    // Must be set before the feed, because rows arrive during it and the callback compares their
    // addresses with this chunk.
    fed = piece;
    rs.feed(piece);
  };
  for (size_t c : cuts) {
    feed(body.substr(at, c - at));
    at = c;
  }
  feed(body.substr(at));
  o.complete = rs.complete();
  return o;
}

FieldOutcome streamFieldsIn(std::string_view body, const std::vector<size_t>& cuts) {
  return fieldsIn<RowStream>(body, cuts);
}

FieldOutcome generalFieldsIn(std::string_view body, const std::vector<size_t>& cuts) {
  return fieldsIn<testing::PickingRowReader>(body, cuts);
}

// One row in the shape most rows of an answer share, with its values drawn
// from `values`, and now and then a change to its shape.
std::string shapedRow(Gen& g, const std::vector<std::string_view>& values, bool perturb) {
  std::string tags[] = {"RESPONSAVEL", "DW", "dt_inicio", "DT_FIM", "minutos", "K"};
  // Seven gaps for six elements: gaps[0] comes before the first, gaps[6] after the last. At most
  // one change is made per row, so a difference points to a single cause.
  std::string gaps[] = {"", "", "", "", "", "", ""};
  if (perturb) {
    switch (g.pick(10)) {
      case 0: tags[g.pick(6)] = "dt_inicio"; break;           // a name twice
      case 1: tags[g.pick(6)] = "X"; break;                   // a tag renamed
      case 2: tags[5] = "\xE2\x84\xAA"; break;                // KELVIN SIGN meets k
      case 3: gaps[g.pick(7)] = "\n  "; break;                // white space between tags
      case 4: gaps[g.pick(7)] = "<b>"; break;                 // a tag more
      // Ends the item midway and starts another, so one built row is read as two. Expected row
      // counts therefore come from the oracle, not from the number of rows built.
      case 5: gaps[g.pick(7)] = "</dataitem><dataitem>"; break;
      // A second minutos element, and the first one wins: in gaps 0 to 4 it comes ahead of the
      // row's own and the value is 9, in gaps 5 and 6 it changes nothing.
      case 6: gaps[g.pick(7)] = "<minutos>9</minutos>"; break;
      case 7: tags[g.pick(6)] = "Responsavel"; break;
      case 8: gaps[g.pick(7)] = "</Minutos>"; break;
      default: gaps[g.pick(7)] = "<a b>"; break;
    }
  }
  std::string row = gaps[0];
  for (int f = 0; f < 6; ++f) {
    row += "<" + tags[f] + ">" + g.tokens(values, 4) + "</" + tags[f] + ">" + gaps[f + 1];
  }
  return row;
}

const std::vector<std::string_view> kValueBits = {
    "Ana", " ", "\t", "\xC2\xA0", "&", "&amp;", "&lt;", "&gt;", "&quot;", "&amp;lt;", "&amp;quot;",
    "\"", "'", "<", ">", "2024-03-04 09:00:00", "12.5", "\xC3\xA9", "\xE2\x80\xA8", ";", "lt;"};

// The same without '<', which a row of the shared shape cannot hold.
const std::vector<std::string_view> kPlainValueBits = {
    "Ana", " ", "\t", "\xC2\xA0", "&", "&amp;", "&gt;", "&quot;", "&amp;lt;", "&amp;quot;",
    "\"", "'", ">", "2024-03-04 09:00:00", "12.5", "\xC3\xA9", "\xE2\x80\xA8", ";", "lt;"};

TEST(DiffFieldStream, EveryTwoWaySplit) {
  static const Oracle result("<result[^>]*>([\\s\\S]*?)</result>");
  Gen g(11);
  int matchedBodies = 0;
  for (int iter = 0; iter < 400; ++iter) {
    V rows;
    for (size_t r = 0, n = 1 + g.pick(3); r < n; ++r) rows.push_back(shapedRow(g, kValueBits, g.pick(3) == 0));
    std::string body = testing::queryAnswer(rows);
    // One body in five gets up to two stray tokens at any position, which may break the result
    // element, so the expected rows and the match are worked out only after this.
    if (iter % 5 == 4) body.insert(g.pick(body.size() + 1), g.tokens(kBodyBits, 2));
    const std::vector<V> want = oracleFieldRows(body);
    const bool matched = oracleFirst(result, body).has_value();
    matchedBodies += matched;
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      const FieldOutcome got = streamFieldsIn(body, {cut});
      const FieldOutcome general = generalFieldsIn(body, {cut});
      ASSERT_EQ(general.complete, got.complete) << body << " cut " << cut;
      ASSERT_EQ(got.complete, matched) << body << " cut " << cut;
      if (got.complete) {
        ASSERT_EQ(got.rows, want) << body << " cut " << cut;
      }
      // Compared even when the answer is incomplete: both readers must hand out the same tentative
      // rows, not just agree on finished answers.
      ASSERT_EQ(got.rows, general.rows) << body << " cut " << cut;
      // Checks the measure itself: the general reader's values must not lie in the fed text, or
      // fromText would not tell the two ways of reading apart.
      ASSERT_EQ(general.fromText, 0u) << body << " cut " << cut;
    }
  }
  // Most bodies keep their result element whole: the rows are compared.
  EXPECT_GT(matchedBodies, 300);
}

TEST(DiffFieldStream, LargeAnswersOfOneShape) {
  Gen g(12);
  size_t fromText = 0, allRows = 0;
  for (int iter = 0; iter < 30; ++iter) {
    V rows;
    const size_t n = 100 + g.pick(400);
    const size_t perturbEvery = 2 + g.pick(30);
    for (size_t i = 0; i < n; ++i) {
      // With perturbEvery at 5, rows 1, 6, 11 and so on are changed. Row 0 keeps the shared shape,
      // and the value 2, the smallest drawn, changes every second row.
      const bool odd = i % perturbEvery == 1;
      rows.push_back(shapedRow(g, odd ? kValueBits : kPlainValueBits, odd));
    }
    std::string body = testing::queryAnswer(rows);
    if (iter % 6 == 5) body.resize(body.size() - g.pick(body.size() / 2));  // cut short
    const std::vector<V> want = oracleFieldRows(body);
    for (int rep = 0; rep < 6; ++rep) {
      std::vector<size_t> cuts;
      for (size_t j = 0, k = g.pick(40); j < k; ++j) cuts.push_back(g.pick(body.size() + 1));
      std::sort(cuts.begin(), cuts.end());
      const FieldOutcome got = streamFieldsIn(body, cuts);
      const FieldOutcome general = generalFieldsIn(body, cuts);
      ASSERT_EQ(general.complete, got.complete);
      if (got.complete) {
        ASSERT_EQ(got.rows, want);
      }
      ASSERT_EQ(got.rows, general.rows);
      ASSERT_EQ(general.fromText, 0u);
      fromText += got.fromText;
      allRows += got.rows.size();
    }
  }
  // Most rows have the shared shape: the template must have read them. More
  // than half of those have a value that needs no decoding, which shows it.
  EXPECT_GT(fromText, allRows / 3);
}

TEST(DiffFaultScanner, EveryTwoWaySplit) {
  const std::string body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault>"
      "<faultcode>SOAP-ENV:Server</faultcode><faultstring>\n  Erro &amp;quot;SQL&amp;quot; "
      "&lt;x&gt;\n</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  for (size_t a = 0; a <= body.size(); ++a) {
    // The body goes in as three pieces, with the first cut at each position and the second moving
    // on in steps of 7 to limit the work. When b equals a, the middle piece is empty.
    for (size_t b = a; b <= body.size(); b += 7) {
      scan::FaultScanner f;
      f.feed(std::string_view(body).substr(0, a));
      f.feed(std::string_view(body).substr(a, b - a));
      f.feed(std::string_view(body).substr(b));
      // The expected text shows the order of work: "&amp;quot;" decodes fully to a quote, and the
      // newlines and spaces around the message are trimmed before the prefix is put in front.
      ASSERT_EQ(f.message(), "query fault: Erro \"SQL\" <x>") << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace deskrelay::helpdesk
