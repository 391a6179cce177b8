// The general way to read the rows of a query answer as it arrives, for an
// answer of any shape: the row blocks are the captures of all
// <dataitem>([\s\S]*?)</dataitem> in the entity-decoded capture of the
// first <result[^>]*>([\s\S]*?)</result> of the body. Each completed block
// goes to `onRow` at once (a view, valid during the call); only the bytes
// of a tag or entity that straddles a chunk boundary and the current block
// are kept. Rows are tentative until complete(): a body in which the first
// result element never closes has no rows at all.
//
// RowStream (extract.h) reads the rows that share one shape its own faster
// way and hands everything else to this reader.
#ifndef DESKRELAY_HELPDESK_ROW_READER_H_
#define DESKRELAY_HELPDESK_ROW_READER_H_

#include <functional>
#include <memory>
#include <string_view>

namespace deskrelay::helpdesk {

class RowReader {
 public:
  using RowFn = std::function<void(std::string_view block)>;
  explicit RowReader(RowFn onRow);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // A chunk of the answer body.
  void feed(std::string_view chunk);
  bool complete() const;

  // For reading an answer in pieces cut apart (each piece in its own
  // reader): restart() forgets all scanning state, as a new reader would;
  // `insideResult` starts it inside the result text, between row blocks,
  // as a piece cut at a row's opening assumes. atRowBoundary() tells
  // whether the reader now stands in exactly that state, so that a piece
  // read from it gives what reading on would.
  void restart(bool insideResult);
  bool atRowBoundary() const;

  // For a reader that takes some rows its own way (RowStream): a body
  // chunk whose result text, still escaped, goes to `escaped` rather than
  // being read here; `escaped` hands back to readEscaped(), in order, every
  // part it does not take itself.
  using EscapedFn = std::function<void(std::string_view text)>;
  void feed(std::string_view chunk, const EscapedFn& escaped);
  void readEscaped(std::string_view text);
  // Between row blocks with no entity held back: here escaped text without
  // '&' or '<' would change nothing, and a whole row read elsewhere leaves
  // the reader as reading it here would.
  bool betweenRows() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_ROW_READER_H_
