// The result and row scanners and the row stream: ResultScanner and
// findLoginToken (scanners.h), extractResult, extractDataItems and RowStream
// (extract.h). The scanners are incremental automata; the whole-text
// helpers feed them one chunk, RowStream feeds them the body as it arrives,
// so both run the same code:
//
//   body -> ResultScanner -> EntityDecoder -> DataItemScanner -> row blocks
//
// Each literal searched for ("<result", "</result>", "<dataitem>",
// "</dataitem>") holds '<' only as its first byte, so a partial match at a
// chunk's end is just a count of matched bytes and no byte of it is stored.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/row_template.h"
#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk {
namespace scan {
namespace {

constexpr std::string_view kResultOpen = "<result";
constexpr std::string_view kResultClose = "</result>";
constexpr std::string_view kItemOpen = "<dataitem>";
constexpr std::string_view kItemClose = "</dataitem>";

// All <dataitem>([\s\S]*?)</dataitem>, fed in chunks. A block that lies in
// one chunk is handed out as a view into it; one that straddles chunks is
// gathered in `block_`.
class DataItemScanner {
 public:
  // Between blocks, with nothing of an opening tag matched.
  bool idle() const { return !inBlock_ && partial_ == 0; }

  template <class Emit>
  void feed(std::string_view c, Emit&& emit) {
    size_t i = 0;
    while (i < c.size()) {
      if (!inBlock_) {
        if (partial_) {
          if (!advancePartial(kItemOpen, partial_, c, i)) {
            if (partial_) return;  // chunk ended inside the opening tag
          } else {
            inBlock_ = true;
            continue;
          }
        }
        const size_t p = findLit(c, i, kItemOpen);
        if (p == npos) {
          partial_ = partialSuffix(c, i, kItemOpen);
          return;
        }
        i = p + kItemOpen.size();
        inBlock_ = true;
        continue;
      }
      // Inside a block.
      const size_t start = i;
      if (partial_) {
        const size_t held = partial_;
        if (advancePartial(kItemClose, partial_, c, i)) {
          emit(std::string_view(block_).substr(0, block_.size() - held));
          block_.clear();
          inBlock_ = false;
          continue;
        }
        if (partial_) {  // still inside a possible closing tag; chunk used up
          block_.append(c.substr(start));
          return;
        }
      }
      const size_t r = findLit(c, i, kItemClose);
      if (r != npos) {
        if (block_.empty()) {
          emit(c.substr(start, r - start));
        } else {
          block_.append(c.substr(start, r - start));
          emit(std::string_view(block_));
          block_.clear();
        }
        i = r + kItemClose.size();
        inBlock_ = false;
        continue;
      }
      partial_ = partialSuffix(c, i, kItemClose);
      block_.append(c.substr(start));
      return;
    }
  }

 private:
  bool inBlock_ = false;
  size_t partial_ = 0;  // bytes of the opening (outside) or closing (inside) tag matched
  std::string block_;   // the current block's bytes from earlier chunks
};

}  // namespace

ResultScanner::Pieces ResultScanner::feed(std::string_view c) {
  Pieces r;
  size_t i = 0;
  if (state_ == kSeekOpen) {
    bool found = false;
    if (partial_) {
      found = advancePartial(kResultOpen, partial_, c, i);
      if (!found && partial_) return r;  // chunk ended inside "<result"
    }
    if (!found) {
      const size_t p = findLit(c, i, kResultOpen);
      if (p == npos) {
        partial_ = partialSuffix(c, i, kResultOpen);
        return r;
      }
      i = p + kResultOpen.size();
    }
    state_ = kInTag;
  }
  if (state_ == kInTag) {
    if (i >= c.size()) return r;
    const void* q = std::memchr(c.data() + i, '>', c.size() - i);
    if (!q) return r;
    i = static_cast<size_t>(static_cast<const char*>(q) - c.data()) + 1;
    state_ = kInContent;
  }
  if (state_ == kInContent) {
    const size_t start = i;
    if (partial_) {
      const size_t held = partial_;
      if (advancePartial(kResultClose, partial_, c, i)) {
        state_ = kDone;
        r.closed = true;
        return r;
      }
      if (partial_) return r;  // still a possible "</result>"; chunk used up
      r.released = kResultClose.substr(0, held);
    }
    const size_t p = findLitSparse(c, i, kResultClose);
    if (p != npos) {
      r.body = c.substr(start, p - start);
      state_ = kDone;
      r.closed = true;
      return r;
    }
    partial_ = partialSuffix(c, i, kResultClose);
    r.body = c.substr(start, c.size() - partial_ - start);
  }
  return r;
}

// ------------------------------------------------------------ login token

std::optional<std::string_view> findLoginToken(std::string_view body) {
  MonotoneFinder gt(body, '>'), lt(body, '<');
  for (size_t p = findLit(body, 0, kResultOpen); p != npos;
       p = findLit(body, p + 1, kResultOpen)) {
    const size_t q = gt.find(p + kResultOpen.size());
    if (q == npos) return std::nullopt;
    const size_t r = lt.find(q + 1);
    if (r == npos) return std::nullopt;
    if (r > q + 1 && body.substr(r, kResultClose.size()) == kResultClose) {
      return body.substr(q + 1, r - q - 1);
    }
  }
  return std::nullopt;
}

}  // namespace scan

std::string extractResult(std::string_view xml) {
  scan::ResultScanner rs;
  const scan::ResultScanner::Pieces p = rs.feed(xml);  // one chunk: nothing is released
  if (!p.closed) return "";
  return decodeEntities(p.body);
}

std::vector<std::string> extractDataItems(std::string_view decoded) {
  std::vector<std::string> items;
  scan::DataItemScanner ds;
  ds.feed(decoded, [&](std::string_view b) { items.emplace_back(b); });
  return items;
}

// -------------------------------------------------------------- RowStream

// The row stream takes the result text as the result scanner releases it,
// still escaped. The general path decodes it and cuts the blocks; read for
// fields, the template (row_template.h) takes whole rows when the general
// path is between blocks with no entity held back: there, bytes without
// '&' or '<' change nothing in either scanner and can be passed over, and
// a row that starts and ends in the text would bring both back to the same
// state, so reading it elsewhere leaves the general path as it was.
struct RowStream::State {
  RowFn onRow;
  FieldsFn onFields;
  std::optional<FieldPicker> picker;
  std::vector<std::string_view> names;
  std::vector<std::string> nameStore;
  std::vector<std::string_view> views;
  std::vector<std::string> storage;
  bool fast = false;
  scan::RowTemplate row;
  int misses = 0;  // rows in a row the template did not take
  size_t fastRows = 0;

  scan::ResultScanner result;
  scan::EntityDecoder decoder;
  scan::DataItemScanner items;
  std::string decoded;  // this piece's part of the result text, reused

  void block(std::string_view b) {
    if (!picker) {
      onRow(b);
      return;
    }
    picker->pick(b, views, storage);
    if (fast && (!row.ready() || misses >= kRelearnAfter) && row.learn(b, *picker, names)) {
      misses = 0;
    }
    onFields(views);
  }

  void general(std::string_view escaped) {
    decoded.clear();
    decoder.feed(escaped, decoded);
    if (!decoded.empty()) items.feed(decoded, [&](std::string_view b) { block(b); });
  }

  void escaped(std::string_view e) {
    if (!fast) {
      general(e);
      return;
    }
    const size_t n = e.size();
    size_t i = 0;
    while (i < n) {
      if (decoder.holding() || !items.idle()) {
        i = generalToNextRow(e, i);
        continue;
      }
      const size_t c = scan::nextSpecial(e.data(), i, n);
      if (c == n) return;
      if (row.ready() && e.substr(c).starts_with(scan::kEscapedItemOpen)) {
        const size_t q = row.match(e, c, views, storage);
        if (q < scan::kRowRunsOn) {
          misses = 0;
          ++fastRows;
          onFields(views);
          i = q;
          continue;
        }
        if (q == scan::npos) ++misses;
      }
      i = generalToNextRow(e, c);
    }
  }

  // The general path over e[i..] up to the next row's opening after i.
  size_t generalToNextRow(std::string_view e, size_t i) {
    size_t r = scan::findLit(e, i + 1, scan::kEscapedItemOpen);
    if (r == scan::npos) r = e.size();
    general(e.substr(i, r - i));
    return r;
  }

  static constexpr int kRelearnAfter = 8;
};

RowStream::RowStream(RowFn onRow) : state_(std::make_unique<State>()) {
  state_->onRow = std::move(onRow);
}

RowStream::RowStream(std::span<const std::string_view> names, FieldsFn onFields, bool fast)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.onFields = std::move(onFields);
  st.nameStore.assign(names.begin(), names.end());
  st.names.assign(st.nameStore.begin(), st.nameStore.end());
  st.picker.emplace(st.names);
  st.views.resize(names.size());
  st.storage.resize(names.size());
  st.fast = fast;
}

RowStream::~RowStream() = default;

void RowStream::feed(std::string_view chunk) {
  State& st = *state_;
  if (st.result.closed()) return;
  const scan::ResultScanner::Pieces p = st.result.feed(chunk);
  if (!p.released.empty()) st.escaped(p.released);
  if (!p.body.empty()) st.escaped(p.body);
  if (p.closed) {
    st.decoded.clear();
    st.decoder.flush(st.decoded);
    if (!st.decoded.empty()) st.items.feed(st.decoded, [&](std::string_view b) { st.block(b); });
  }
}

bool RowStream::complete() const { return state_->result.closed(); }

void RowStream::restart(bool insideResult) {
  State& st = *state_;
  st.result = insideResult ? scan::ResultScanner::insideContent() : scan::ResultScanner();
  st.decoder = scan::EntityDecoder();
  st.items = scan::DataItemScanner();
  st.decoded.clear();
  st.misses = 0;
}

bool RowStream::atRowBoundary() const {
  const State& st = *state_;
  return st.result.inContentClear() && !st.decoder.holding() && st.items.idle();
}

size_t RowStream::fastRows() const { return state_->fastRows; }

}  // namespace deskrelay::helpdesk
