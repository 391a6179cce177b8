// Internal scanners shared by the extraction files (entities.cpp, rows.cpp,
// the field readers), fault_scan.cpp and session.cpp, and their tests. Each
// is a small deterministic automaton over std::string_view that gives the
// leftmost-first match of the pattern named beside it, in linear time.
#ifndef DESKRELAY_HELPDESK_SCANNERS_H_
#define DESKRELAY_HELPDESK_SCANNERS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
