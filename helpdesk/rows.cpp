// The result scanner and the login token (scanners.h), and RowStream
// (extract.h). Each literal searched for ("<result", "</result>") holds '<'
// only as its first byte, so a partial match at a chunk's end is just a
// count of matched bytes and no byte of it is stored.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/byte_search.h"
#include "helpdesk/extract.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/row_template.h"
#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk {
namespace scan {
namespace {

constexpr std::string_view kResultOpen = "<result";
constexpr std::string_view kResultClose = "</result>";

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

// -------------------------------------------------------------- RowStream

// The general reader takes the result text as the result scanner releases
// it, still escaped. The template (row_template.h) takes whole rows where
// the general reader stands between rows: there, bytes without '&' or '<'
// change nothing for it and can be passed over, and a row that starts and
// ends in the text would bring it back to the same state, so reading the
// row elsewhere leaves it as it was.
struct RowStream::State {
  explicit State(std::span<const std::string_view> n)
      : nameStore(n.begin(), n.end()),
        names(nameStore.begin(), nameStore.end()),
        picker(names),
        views(n.size()),
        storage(n.size()),
        general([this](std::string_view b) { block(b); }) {}

  FieldsFn onFields;
  std::vector<std::string> nameStore;
  std::vector<std::string_view> names;
  FieldPicker picker;
  std::vector<std::string_view> views;
  std::vector<std::string> storage;
  scan::RowTemplate row;
  int misses = 0;  // rows in a row the template did not take
  RowReader general;

  // A row the general reader read: its values, and a shape to learn.
  void block(std::string_view b) {
    picker.pick(b, views, storage);
    if ((!row.ready() || misses >= kRelearnAfter) && row.learn(b, picker, names)) misses = 0;
    onFields(views);
  }

  void escaped(std::string_view e) {
    const size_t n = e.size();
    size_t i = 0;
    // Only the general reader moves it off a row boundary: a row the
    // template reads leaves it where it stood.
    bool between = general.betweenRows();
    while (i < n) {
      if (!between) {
        i = generalToNextRow(e, i, between);
        continue;
      }
      const size_t c = scan::nextSpecial(e.data(), i, n);
      if (c == n) return;
      if (row.ready() && e.substr(c).starts_with(scan::kEscapedItemOpen)) {
        const size_t q = row.match(e, c, views, storage);
        if (q < scan::kRowRunsOn) {
          misses = 0;
          onFields(views);
          i = q;
          continue;
        }
        if (q == scan::npos) ++misses;
      }
      i = generalToNextRow(e, c, between);
    }
  }

  // The general reader over e[i..] up to the next row's opening after i;
  // `between` says where it then stands.
  size_t generalToNextRow(std::string_view e, size_t i, bool& between) {
    size_t r = scan::findLit(e, i + 1, scan::kEscapedItemOpen);
    if (r == scan::npos) r = e.size();
    general.readEscaped(e.substr(i, r - i));
    between = general.betweenRows();
    return r;
  }

  static constexpr int kRelearnAfter = 8;
};

RowStream::RowStream(std::span<const std::string_view> names, FieldsFn onFields)
    : state_(std::make_unique<State>(names)) {
  state_->onFields = std::move(onFields);
}

RowStream::~RowStream() = default;

void RowStream::feed(std::string_view chunk) {
  State& st = *state_;
  st.general.feed(chunk, [&st](std::string_view e) { st.escaped(e); });
}

bool RowStream::complete() const { return state_->general.complete(); }

void RowStream::restart(bool insideResult) {
  state_->general.restart(insideResult);
  state_->misses = 0;
}

bool RowStream::atRowBoundary() const { return state_->general.atRowBoundary(); }

}  // namespace deskrelay::helpdesk
