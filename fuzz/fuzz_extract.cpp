// Fuzz target: the answer scanners of helpdesk/extract.h against RE2 running
// the patterns they stand for, and RowReader fed the same body in pieces
// against the one-shot extraction; read for fields, RowStream (the row
// template) and the general reader against the pattern of each field and
// against each other.
//
// Our scanners count a byte outside valid UTF-8 as one character. RE2 in
// UTF-8 mode cannot step over such a byte, and Latin-1 mode would split
// every multi-byte character (and lose the fold of U+212A and U+017F). So
// the input is transcoded first: each stray byte b becomes the private-use
// code point U+10FF00+b, which matches [^>], [^<] and [\s\S] and folds with
// nothing, just as the stray byte does for us; captures are mapped back to
// the original bytes by offset.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "helpdesk/extract.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/testing/picking_row_reader.h"
#include "helpdesk/testing/whole_body.h"
#include "text/case.h"

namespace {

using namespace deskrelay::helpdesk;
using testing::extractDataItems;
using testing::extractResult;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  fuzzsupport::fail("fuzz_extract", what, a, b);
}

// A text as RE2 sees it, with the way back to the original's offsets.
struct Transcoded {
  std::string text;
  std::vector<size_t> back;  // back[k]: offset in the original of text offset k (char starts, and the end)
  std::string_view orig;

  explicit Transcoded(std::string_view s) : orig(s) {
    back.assign(s.size() * 4 + 1, 0);
    for (size_t i = 0; i < s.size();) {
      const size_t n = fuzzsupport::seqLen(s, i);
      back[text.size()] = i;
      if (n == 0) {
        deskrelay::text::appendUtf8(text, 0x10FF00 + static_cast<unsigned char>(s[i]));
        ++i;
      } else {
        text.append(s.substr(i, n));
        i += n;
      }
    }
    back[text.size()] = s.size();
  }
  // The original bytes under a submatch of `text`.
  std::string_view original(std::string_view sub) const {
    const size_t b = static_cast<size_t>(sub.data() - text.data());
    return orig.substr(back[b], back[b + sub.size()] - back[b]);
  }
};

// The patterns, compiled once; kept as statics so nothing leaks at exit.
struct Patterns {
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(64 << 20);
    return o;
  }
  RE2 result{R"(<result[^>]*>([\s\S]*?)</result>)", options()};
  RE2 dataItem{R"(<dataitem>([\s\S]*?)</dataitem>)", options()};
  RE2 anyField{R"(<([^/][^>]*)>([^<]*)</[^>]+>)", options()};
  RE2 responsavel{R"((?i)<responsavel>([\s\S]*?)</responsavel>)", options()};
  RE2 kind{R"((?i)<kind>([\s\S]*?)</kind>)", options()};
  RE2 cdchamado{R"((?i)<cdchamado>([\s\S]*?)</cdchamado>)", options()};
};

const Patterns& patterns() {
  static const Patterns p;
  for (const RE2* re : {&p.result, &p.dataItem, &p.anyField, &p.responsavel, &p.kind, &p.cdchamado}) {
    if (!re->ok()) fail("pattern does not compile", re->pattern());
  }
  return p;
}

// All leftmost-first matches, left to right, each as its captures (original bytes).
std::vector<std::vector<std::string>> allMatches(const RE2& re, const Transcoded& t, bool first) {
  std::vector<std::vector<std::string>> out;
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(groups + 1);
  size_t pos = 0;
  while (pos <= t.text.size()) {
    if (!re.Match(t.text, pos, t.text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) break;
    std::vector<std::string> caps;
    for (int g = 1; g <= groups; ++g) {
      caps.emplace_back(t.original(std::string_view(sub[g].data(), sub[g].size())));
    }
    out.push_back(std::move(caps));
    if (first) break;
    const size_t end = static_cast<size_t>(sub[0].data() - t.text.data()) + sub[0].size();
    pos = sub[0].empty() ? end + 1 : end;
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t i = 0;;) {
    const size_t j = s.find(from, i);
    if (j == std::string::npos) {
      out.append(s, i);
      return out;
    }
    out.append(s, i, j - i);
    out.append(to);
    i = j + from.size();
  }
}

std::string decodeRef(std::string_view s) {
  std::string r(s);
  r = replaceAll(std::move(r), "&lt;", "<");
  r = replaceAll(std::move(r), "&gt;", ">");
  r = replaceAll(std::move(r), "&amp;", "&");
  r = replaceAll(std::move(r), "&quot;", "\"");
  return r;
}

std::string resultRef(std::string_view xml) {
  Transcoded t(xml);
  auto m = allMatches(patterns().result, t, true);
  return m.empty() ? std::string() : decodeRef(m[0][0]);
}

std::vector<std::string> itemsRef(std::string_view decoded) {
  Transcoded t(decoded);
  std::vector<std::string> out;
  for (auto& m : allMatches(patterns().dataItem, t, false)) {
    out.push_back(std::move(m[0]));
  }
  return out;
}

std::string fieldRef(std::string_view block, const RE2& re) {
  Transcoded t(block);
  auto m = allMatches(re, t, true);
  return m.empty() ? std::string() : decodeRef(deskrelay::text::trimSpace(m[0][0]));
}

FieldMap allFieldsRef(std::string_view block) {
  Transcoded t(block);
  FieldMap out;
  for (auto& m : allMatches(patterns().anyField, t, false)) {
    // The key's lower-casing is the shared Unicode table, not a scanner.
    out.insert_or_assign(deskrelay::text::lowerText(m[0]),
                         decodeRef(deskrelay::text::trimSpace(m[1])));
  }
  return out;
}

void checkItems(const std::vector<std::string>& got, const std::vector<std::string>& want,
                std::string_view what, std::string_view input) {
  if (got.size() != want.size()) fail(what.data(), input, "row count differs");
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) fail(what.data(), got[i], want[i]);
  }
}

// RowStream over `body` cut by `cuts` (ascending offsets). When the result
// element closes, rows are final as soon as they are emitted, so they must
// always be a prefix of the one-shot rows, and all of them at the end.
void checkStream(std::string_view body, const std::vector<size_t>& cuts,
                 const std::vector<std::string>& want, bool closes) {
  std::vector<std::string> rows;
  RowReader rs([&](std::string_view b) { rows.emplace_back(b); });
  size_t from = 0;
  auto step = [&](size_t to) {
    rs.feed(body.substr(from, to - from));
    from = to;
    if (!closes) return;  // rows of a result that never closes are only tentative
    if (rows.size() > want.size()) fail("RowReader gave more rows than the body holds", body);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != want[i]) fail("RowReader row differs", rows[i], want[i]);
    }
  };
  for (size_t c : cuts) step(c);
  step(body.size());
  if (rs.complete() != closes) fail("RowReader complete() disagrees with the result pattern", body);
  if (closes) checkItems(rows, want, "RowReader rows differ", body);
  rs.feed("<result></result>");  // nothing after the close counts
  if (closes) checkItems(rows, want, "RowReader took rows after the close", body);
}

constexpr std::string_view kStreamNames[] = {"responsavel", "kind", "cdchamado"};

using FieldRows = std::vector<std::vector<std::string>>;

struct FieldRead {
  FieldRows rows;
  bool complete = false;
};

// A reader for fields (RowStream, or the general reader) over `body` cut
// by `cuts`.
template <class Reader>
FieldRead readFields(std::string_view body, const std::vector<size_t>& cuts) {
  FieldRead r;
  Reader rs(kStreamNames, [&](std::span<const std::string_view> v) {
    r.rows.emplace_back(v.begin(), v.end());
  });
  size_t from = 0;
  for (size_t c : cuts) {
    rs.feed(body.substr(from, c - from));
    from = c;
  }
  rs.feed(body.substr(from));
  r.complete = rs.complete();
  return r;
}

// Each row's values must be the oracle's for that row's block, by the row
// template and by the general reader, and the two must agree on every row,
// tentative ones included.
void checkFieldStream(std::string_view body, const std::vector<size_t>& cuts,
                      const FieldRows& want, bool closes) {
  const FieldRead stream = readFields<RowStream>(body, cuts);
  const FieldRead general = readFields<testing::PickingRowReader>(body, cuts);
  if (stream.complete != closes) fail("field RowStream complete() disagrees", body);
  if (general.complete != closes) fail("general field reader complete() disagrees", body);
  if (stream.rows != general.rows) fail("RowStream and the general reader give other rows", body);
  if (!closes) return;
  if (general.rows.size() != want.size()) fail("field row count differs", body);
  for (size_t i = 0; i < general.rows.size(); ++i) {
    for (size_t k = 0; k < want[i].size(); ++k) {
      if (general.rows[i][k] != want[i][k]) {
        fail("general field reader value differs", general.rows[i][k], want[i][k]);
      }
    }
  }
}

// The report reads pieces cut apart on threads of their own: a piece read
// by a fresh reader restarted inside the result must give what the reader
// that read everything before it gives, whenever that one stands at a row
// boundary there.
template <class Reader>
void checkRestartedPiece(std::string_view body, size_t cut) {
  FieldRows whole, head, tail;
  auto into = [](FieldRows& r) {
    return [&r](std::span<const std::string_view> v) { r.emplace_back(v.begin(), v.end()); };
  };
  Reader a(kStreamNames, into(head));
  a.feed(body.substr(0, cut));
  if (!a.atRowBoundary()) return;
  Reader b(kStreamNames, into(tail));
  b.restart(true);
  b.feed(body.substr(cut));
  Reader c(kStreamNames, into(whole));
  c.feed(body);
  head.insert(head.end(), tail.begin(), tail.end());
  if (b.complete() != c.complete()) fail("restarted piece: complete() differs", body);
  if (head != whole) fail("restarted piece: rows differ from one reader's", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two leading bytes steer the stream cuts; the rest is the body.
  if (size < 2) return 0;
  const size_t cut = data[0];
  const size_t chunk = 1 + (data[1] % 17);
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const std::string dec = decodeEntities(body);
  if (dec != decodeRef(body)) fail("decodeEntities differs from the four replacements", dec, decodeRef(body));

  const std::string result = extractResult(body);
  const std::string wantResult = resultRef(body);
  if (result != wantResult) fail("extractResult differs", result, wantResult);
  const bool closes = !allMatches(patterns().result, Transcoded(body), true).empty();

  checkItems(extractDataItems(body), itemsRef(body), "extractDataItems differs on the body", body);
  const std::vector<std::string> rows = extractDataItems(result);
  checkItems(rows, itemsRef(result), "extractDataItems differs on the result", result);

  const Patterns& re = patterns();
  const std::pair<const char*, const RE2*> fields[] = {
      {"responsavel", &re.responsavel}, {"kind", &re.kind}, {"cdchamado", &re.cdchamado}};
  for (const auto& [name, pattern] : fields) {
    const std::string got = extractField(body, name);
    const std::string want = fieldRef(body, *pattern);
    if (got != want) fail("extractField differs", got, want);
  }

  const FieldMap all = extractAllFields(body);
  const FieldMap wantAll = allFieldsRef(body);
  if (all != wantAll) {
    std::string g, w;
    for (auto& [k, v] : all) g += "[" + k + "]=" + v + " ";
    for (auto& [k, v] : wantAll) w += "[" + k + "]=" + v + " ";
    fail("extractAllFields differs", g, w);
  }

  // Each row's values by the oracle, for the stream read for fields.
  std::vector<std::vector<std::string>> wantFields;
  for (const std::string& block : rows) {
    std::vector<std::string> v;
    for (const auto& [name, pattern] : fields) v.push_back(fieldRef(block, *pattern));
    wantFields.push_back(std::move(v));
  }

  // Whole, split once, in small chunks, and (when short) byte by byte.
  const size_t once = std::min(cut * body.size() / 255, body.size());
  checkStream(body, {}, rows, closes);
  checkFieldStream(body, {}, wantFields, closes);
  checkFieldStream(body, {once}, wantFields, closes);
  checkStream(body, {once}, rows, closes);
  std::vector<size_t> cuts;
  for (size_t c = chunk; c < body.size(); c += chunk) cuts.push_back(c);
  checkStream(body, cuts, rows, closes);
  checkFieldStream(body, cuts, wantFields, closes);
  if (chunk % 2 == 0) {
    checkRestartedPiece<RowStream>(body, once);
  } else {
    checkRestartedPiece<testing::PickingRowReader>(body, once);
  }
  if (body.size() <= 2048) {
    cuts.clear();
    for (size_t c = 1; c < body.size(); ++c) cuts.push_back(c);
    checkStream(body, cuts, rows, closes);
  }
  return 0;
}
