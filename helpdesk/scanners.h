// Internal scanners shared by the extraction files (entities.cpp, rows.cpp,
// row_reader.cpp, the field readers), fault_scan.cpp and session.cpp, and
// their tests. Each is a small deterministic automaton over
// std::string_view that gives the leftmost-first match of the pattern named
// beside it, in linear time.
#ifndef DESKRELAY_HELPDESK_SCANNERS_H_
#define DESKRELAY_HELPDESK_SCANNERS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helpdesk/byte_search.h"

namespace deskrelay::helpdesk::scan {

// decodeEntities as a stream: "&lt;", "&gt;", "&amp;", "&quot;" replaced as
// the four passes in that order would ("&amp;quot;" gives '"', "&amp;lt;"
// gives "&lt;"). An entity cut at the end of a piece is held back (at most
// 9 bytes) until the next piece or flush().
class EntityDecoder {
 public:
  void feed(std::string_view in, std::string& out);
  void flush(std::string& out);  // no more input: held-back bytes are literal
  bool holding() const { return npend_ != 0; }

 private:
  char pend_[16];
  size_t npend_ = 0;
};

// decodeEntities(s) appended to out.
void decodeEntitiesInto(std::string_view s, std::string& out);

// The first match of <result[^>]*>([\s\S]*?)</result>, fed in chunks. Each
// feed yields the part of the capture that became certain: `released` (bytes
// held back from an earlier chunk that turned out not to start "</result>")
// followed by `body` (a slice of the chunk). `closed` once "</result>" is
// seen; later chunks yield nothing.
class ResultScanner {
 public:
  struct Pieces {
    std::string_view released;
    std::string_view body;
    bool closed = false;
  };
  Pieces feed(std::string_view chunk);
  bool closed() const { return state_ == kDone; }
  // Inside the capture with nothing held back: the state at any point of
  // the result text that is not part of a possible "</result>".
  static ResultScanner insideContent() {
    ResultScanner r;
    r.state_ = kInContent;
    return r;
  }
  bool inContentClear() const { return state_ == kInContent && partial_ == 0; }

 private:
  enum State { kSeekOpen, kInTag, kInContent, kDone };
  State state_ = kSeekOpen;
  size_t partial_ = 0;  // bytes of "<result" or "</result>" matched at the end of the last chunk
};

// All <dataitem>([\s\S]*?)</dataitem>, fed in chunks: emit(block) for each
// capture as it completes. A block that lies in one chunk is handed out as
// a view into it; one that straddles chunks is gathered in the scanner
// (valid during the call). Each literal holds '<' only as its first byte,
// so a partial match at a chunk's end is just a count of matched bytes.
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
          if (!advancePartial(kOpen, partial_, c, i)) {
            if (partial_) return;  // chunk ended inside the opening tag
          } else {
            inBlock_ = true;
            continue;
          }
        }
        const size_t p = findLit(c, i, kOpen);
        if (p == npos) {
          partial_ = partialSuffix(c, i, kOpen);
          return;
        }
        i = p + kOpen.size();
        inBlock_ = true;
        continue;
      }
      // Inside a block.
      const size_t start = i;
      if (partial_) {
        const size_t held = partial_;
        if (advancePartial(kClose, partial_, c, i)) {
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
      const size_t r = findLit(c, i, kClose);
      if (r != npos) {
        if (block_.empty()) {
          emit(c.substr(start, r - start));
        } else {
          block_.append(c.substr(start, r - start));
          emit(std::string_view(block_));
          block_.clear();
        }
        i = r + kClose.size();
        inBlock_ = false;
        continue;
      }
      partial_ = partialSuffix(c, i, kClose);
      block_.append(c.substr(start));
      return;
    }
  }

 private:
  static constexpr std::string_view kOpen = "<dataitem>";
  static constexpr std::string_view kClose = "</dataitem>";
  bool inBlock_ = false;
  size_t partial_ = 0;  // bytes of the opening (outside) or closing (inside) tag matched
  std::string block_;   // the current block's bytes from earlier chunks
};

// The capture of the first match of <result[^>]*>([^<]+)</result> (the
// login token), or nothing.
std::optional<std::string_view> findLoginToken(std::string_view body);

// Watches a query answer for a SOAP Fault element: an opening tag whose
// name is "Fault" after any namespace prefix. Keeps the text of the first
// faultstring element after it (bounded: at most 4096 bytes), and only the
// bytes of a tag name that straddles two chunks (at most 64).
class FaultScanner {
 public:
  void feed(std::string_view chunk);
  bool fault() const { return fault_; }
  // "query fault: <faultstring decoded and trimmed>", or "query fault".
  std::string message() const;

 private:
  enum State { kText, kName, kFaultStringTag, kFaultStringText, kFinished };
  void endName();
  State state_ = kText;
  bool fault_ = false;
  bool closing_ = false;   // the tag being read starts with "</"
  bool nameStart_ = false; // nothing of the name read yet
  bool tooLong_ = false;
  std::string name_;
  std::string text_;
  char lastTagByte_ = 0;   // in kFaultStringTag: the byte before '>'
};

}  // namespace deskrelay::helpdesk::scan

#endif  // DESKRELAY_HELPDESK_SCANNERS_H_
