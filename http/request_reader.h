// One request's head and body as they arrive, read by Beast's parser with
// our limits, plus the checks the parser leaves to its user: one numeric
// Content-Length at most, never with Transfer-Encoding, no coding but
// chunked, a Host, at most kMaxHeaderFields fields. A request it refuses
// gets the status and text to answer with; after one, nothing more of that
// connection may be parsed. No I/O here: the connection feeds it.
#ifndef DESKRELAY_HTTP_REQUEST_READER_H_
#define DESKRELAY_HTTP_REQUEST_READER_H_

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace deskrelay::http {

struct Refusal {
  int status = 400;
  std::string_view text;  // the plain-text body, with its line feed
};

class RequestReader {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using Request = Parser::value_type;

  enum class State {
    NeedMore,  // read more and call step() again
    HeadDone,  // the head passed its checks; the body is still to come
    Done,      // the whole request is there: request()
    Refused,   // refusal(): answer it and close
    Gone,      // the client closed or failed mid-request: nothing to answer
  };

  RequestReader();

  // Parses what `bytes` holds; how much it took. Beast's own head limit
  // holds for each call alone (it takes whole fields as they come), so the
  // head's bytes are counted here across calls.
  size_t put(std::string_view bytes, boost::beast::error_code& ec);
  // Judges what the last read gave (`ec` its error). HeadDone comes once
  // per request, when the head has just passed; Done when the body is in.
  State step(boost::beast::error_code ec);
  // Reads from `bytes` as far as one request goes (for tests and fuzzing);
  // `used` is how much of `bytes` it took.
  State feed(std::string_view bytes, size_t& used);

  const Refusal& refusal() const { return refusal_; }
  const Request& request() const { return parser_->get(); }
  Request& request() { return parser_->get(); }
  bool headDone() const { return parser_->is_header_done(); }
  // Counted by the connection: all that one request sent, framing included.
  void count(size_t bytes) { bytes_ += bytes; }
  bool tooMuch() const;

 private:
  State refuse(int status, std::string_view text);
  std::optional<Refusal> checkHead() const;

  std::optional<Parser> parser_;
  Refusal refusal_;
  size_t bytes_ = 0;
  size_t headBytes_ = 0;
  bool headChecked_ = false;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_REQUEST_READER_H_
