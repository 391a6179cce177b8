// RowReader (contract in row_reader.h): the scanners chained as the body
// arrives,
//
//   body -> ResultScanner -> EntityDecoder -> DataItemScanner -> row blocks
//
// each of them incremental, so a chunk boundary anywhere gives the blocks
// that one whole chunk would.
#include "helpdesk/row_reader.h"

#include <string>
#include <utility>

#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk {

struct RowReader::State {
  RowFn onRow;
  scan::ResultScanner result;
  scan::EntityDecoder decoder;
  scan::DataItemScanner items;
  std::string decoded;  // this piece's part of the result text, reused

  void read(std::string_view escaped) {
    decoded.clear();
    decoder.feed(escaped, decoded);
    if (!decoded.empty()) items.feed(decoded, onRow);
  }

  template <class Escaped>
  void feed(std::string_view chunk, Escaped&& escaped) {
    if (result.closed()) return;
    const scan::ResultScanner::Pieces p = result.feed(chunk);
    if (!p.released.empty()) escaped(p.released);
    if (!p.body.empty()) escaped(p.body);
    if (p.closed) {
      decoded.clear();
      decoder.flush(decoded);
      if (!decoded.empty()) items.feed(decoded, onRow);
    }
  }
};

RowReader::RowReader(RowFn onRow) : state_(std::make_unique<State>()) {
  state_->onRow = std::move(onRow);
}

RowReader::~RowReader() = default;

void RowReader::feed(std::string_view chunk) {
  State& st = *state_;
  st.feed(chunk, [&st](std::string_view text) { st.read(text); });
}

void RowReader::feed(std::string_view chunk, const EscapedFn& escaped) {
  state_->feed(chunk, escaped);
}

void RowReader::readEscaped(std::string_view text) { state_->read(text); }

bool RowReader::complete() const { return state_->result.closed(); }

void RowReader::restart(bool insideResult) {
  State& st = *state_;
  st.result = insideResult ? scan::ResultScanner::insideContent() : scan::ResultScanner();
  st.decoder = scan::EntityDecoder();
  st.items = scan::DataItemScanner();
  st.decoded.clear();
}

bool RowReader::atRowBoundary() const {
  return state_->result.inContentClear() && betweenRows();
}

bool RowReader::betweenRows() const {
  const State& st = *state_;
  return !st.decoder.holding() && st.items.idle();
}

}  // namespace deskrelay::helpdesk
