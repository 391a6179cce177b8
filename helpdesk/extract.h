// Rows and fields out of a query answer. Hand-written scanners that give
// exactly the leftmost-first matches of the patterns named below, in linear
// time; bytes that are not valid UTF-8 count as one character each.
#ifndef DESKRELAY_HELPDESK_EXTRACT_H_
#define DESKRELAY_HELPDESK_EXTRACT_H_

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::helpdesk {

// "&lt;", "&gt;", "&amp;", "&quot;" replaced in that order, each over the
// whole text; done in one pass.
std::string decodeEntities(std::string_view s);

// decodeEntities of the first match of <result[^>]*>([\s\S]*?)</result>,
// or "" when there is none.
std::string extractResult(std::string_view xml);

// Captures of all <dataitem>([\s\S]*?)</dataitem>, in order.
std::vector<std::string> extractDataItems(std::string_view decoded);

// (?i)<field>([\s\S]*?)</field>: first capture, decoded and trimmed, or "".
// Letter case as RE2's (?i) for ASCII names (so k also meets U+212A KELVIN
// SIGN and s U+017F LONG S); a non-ASCII letter in `field` meets the letters
// of the same simple lowercase, U+0130 only itself.
std::string extractField(std::string_view block, std::string_view field);

// extractField of several names in one pass over a block, prepared once
// for the names (it keeps its own copy of them). pick() sets
// values[i] = extractField(block, names[i]) for i < min(names, values),
// reusing the strings' storage: no allocation once they are large enough.
class FieldPicker {
 public:
  explicit FieldPicker(std::span<const std::string_view> names);
  ~FieldPicker();
  FieldPicker(FieldPicker&&) noexcept;
  FieldPicker& operator=(FieldPicker&&) noexcept;

  void pick(std::string_view block, std::span<std::string> values) const;

  // The same values without copying them: views[i] lies in `block`, or in
  // storage[i] when the value needed decoding; for i below the names,
  // views and storage. Valid while both block and storage are.
  void pick(std::string_view block, std::span<std::string_view> views,
            std::span<std::string> storage) const;

 private:
  struct Group;
  std::vector<std::string> names_;
  std::vector<Group> groups_;
  std::vector<size_t> alone_;  // names taken one by one through extractField
};

// FieldPicker(names).pick(block, values), for a one-off.
void extractFields(std::string_view block, std::span<const std::string_view> names,
                   std::span<std::string> values);

// Lower-case tag text (Unicode simple lowercase; bytes that are not UTF-8
// kept) -> decoded, trimmed value, from all
// <([^/][^>]*)>([^<]*)</[^>]+>; a later key replaces an earlier one.
using FieldMap = std::map<std::string, std::string, std::less<>>;
FieldMap extractAllFields(std::string_view block);

// A lookup that gives "" for a missing key.
std::string_view fieldOf(const FieldMap& m, std::string_view key);

// extractDataItems(extractResult(body)) fed in chunks as the body arrives.
// Each completed row block goes to `onRow` at once; only the bytes of a tag
// or entity that straddles a chunk boundary and the current block are kept.
// Rows are tentative until complete(): a body in which the first result
// element never closes has no rows at all.
//
// Read for fields, each row's values go to `onFields` instead, as
// FieldPicker(names).pick gives them for the row's block (valid during the
// call). Rows that share one shape are then read straight from the
// escaped text (row_template.h) with the same values; `fast` false reads
// every row the general way, for tests to compare.
class RowStream {
 public:
  using RowFn = std::function<void(std::string_view block)>;
  using FieldsFn = std::function<void(std::span<const std::string_view> values)>;
  explicit RowStream(RowFn onRow);
  RowStream(std::span<const std::string_view> names, FieldsFn onFields, bool fast = true);
  ~RowStream();
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  void feed(std::string_view chunk);
  bool complete() const;

  // For reading an answer in pieces cut apart (each piece in its own
  // stream): restart() forgets all scanning state, as a new stream would,
  // but keeps what the fast path learnt; `insideResult` starts it inside
  // the result text, between row blocks, as a piece cut at a row's opening
  // assumes. atRowBoundary() tells whether the stream now stands in exactly
  // that state, so that a piece read from it gives what reading on would.
  void restart(bool insideResult);
  bool atRowBoundary() const;
  // Rows the template read (for tests and benchmarks).
  size_t fastRows() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_EXTRACT_H_
