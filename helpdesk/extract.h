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

// (?i)<field>([\s\S]*?)</field>: first capture, decoded and trimmed, or "".
// Letter case as RE2's (?i) for ASCII names (so k also meets U+212A KELVIN
// SIGN and s U+017F LONG S); a non-ASCII letter in `field` meets the letters
// of the same simple lowercase, U+0130 only itself.
std::string extractField(std::string_view block, std::string_view field);

// extractField of several names in one pass over a block, prepared once
// for the names (it keeps its own copy of them). pick() sets views[i] to
// extractField(block, names[i]) for i below the names, views and storage,
// without copying it: views[i] lies in `block`, or in storage[i] when the
// value needed decoding (the string's room reused: no allocation once it
// is large enough). Valid while both block and storage are.
class FieldPicker {
 public:
  explicit FieldPicker(std::span<const std::string_view> names);
  ~FieldPicker();
  FieldPicker(FieldPicker&&) noexcept;
  FieldPicker& operator=(FieldPicker&&) noexcept;

  void pick(std::string_view block, std::span<std::string_view> views,
            std::span<std::string> storage) const;

 private:
  struct Group;
  std::vector<std::string> names_;
  std::vector<Group> groups_;
  std::vector<size_t> alone_;  // names taken one by one through extractField
};

// Lower-case tag text (Unicode simple lowercase; bytes that are not UTF-8
// kept) -> decoded, trimmed value, from all
// <([^/][^>]*)>([^<]*)</[^>]+>; a later key replaces an earlier one.
using FieldMap = std::map<std::string, std::string, std::less<>>;
FieldMap extractAllFields(std::string_view block);

// A lookup that gives "" for a missing key.
std::string_view fieldOf(const FieldMap& m, std::string_view key);

// The rows of a query answer, fed in chunks as the body arrives, read for
// fields: each row's values go to `onFields` as FieldPicker(names).pick
// gives them for the row's block (valid during the call), the blocks being
// the ones RowReader (row_reader.h) cuts. Rows that share one shape are read
// straight from the escaped text (row_template.h) with the same values;
// every other row is read by a RowReader. Rows are tentative until
// complete().
class RowStream {
 public:
  using FieldsFn = std::function<void(std::span<const std::string_view> values)>;
  RowStream(std::span<const std::string_view> names, FieldsFn onFields);
  ~RowStream();
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  void feed(std::string_view chunk);
  bool complete() const;

  // As RowReader's; restart() keeps the shape the template has learnt.
  void restart(bool insideResult);
  bool atRowBoundary() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_EXTRACT_H_
