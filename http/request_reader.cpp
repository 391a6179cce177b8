/*
 * Turns the bytes of one HTTP request into a state the connection can act on: read more, go on to
 * the body, answer a finished request, refuse, or give up. Bytes go in through put(), which bounds
 * the head, and step() then judges the parser's error code together with the byte count. Once the
 * head is complete, step() runs the framing checks a single time, before the request can be
 * reported as done. feed() drives the same two calls over a string. A reader serves one request,
 * since its counters and parser are not reset.
 */
#include "http/request_reader.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/asio/buffer.hpp>

#include <algorithm>

#include "http/limits.h"
#include "http/header_text.h"

namespace deskrelay::http {

namespace bhttp = boost::beast::http;

namespace {

// Nineteen digits at most, so an accepted length fits an unsigned 64-bit number. Signs and lists
// fail here: "+2" and "2, 2" both hold a character that is not a digit.
bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

RequestReader::RequestReader() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
  parser_->body_limit(kMaxBodyBytes);
}

// Exactly kMaxRequestBytes still passes. Framing is counted too, so a body sent in tiny chunks is
// bounded even while the decoded body stays small.
bool RequestReader::tooMuch() const { return bytes_ > kMaxRequestBytes; }

// Refusal keeps a view, not a copy, so `text` must outlive the reader; the callers here pass
// string literals.
RequestReader::State RequestReader::refuse(int status, std::string_view text) {
  refusal_ = Refusal{status, text};
  return State::Refused;
}

// The first failing check decides the status: a head with too many fields and no Host gets 431,
// not 400.
std::optional<Refusal> RequestReader::checkHead() const {
  const Request& req = parser_->get();
  size_t fields = 0, lengths = 0, codings = 0, hosts = 0;
  std::string_view length;
  for (const auto& f : req) {
    ++fields;
    if (f.name() == bhttp::field::content_length) {
      ++lengths;
      length = f.value();
    } else if (f.name() == bhttp::field::transfer_encoding) {
      ++codings;
    } else if (f.name() == bhttp::field::host) {
      ++hosts;
    }
  }
  if (fields > kMaxHeaderFields) return Refusal{431, "request header fields too large\n"};
  // version() is the major number times ten plus the minor, so 11 is HTTP/1.1.
  if (req.version() != 10 && req.version() != 11) return Refusal{505, "HTTP version not supported\n"};
  // Two lengths, equal or not, are two framings a proxy may choose between.
  if (lengths > 1) return Refusal{400, "bad request: more than one Content-Length\n"};
  if (lengths == 1 && !allDigits(trimOws(length))) {
    return Refusal{400, "bad request: Content-Length is not a number\n"};
  }
  if (codings > 0) {
    if (lengths > 0) return Refusal{400, "bad request: Content-Length with Transfer-Encoding\n"};
    // Exactly "chunked": any other coding, or one layered under chunked,
    // is a body we cannot read.
    size_t tokens = 0;
    bool other = false;
    // Tokens are counted across repeated fields and within comma lists alike. "gzip, chunked"
    // gives two tokens and sets `other`; ", chunked" gives one, as empty elements are skipped.
    for (const auto& f : req) {
      if (f.name() != bhttp::field::transfer_encoding) continue;
      std::string_view v = f.value();
      while (true) {
        const size_t comma = v.find(',');
        const std::string_view t = trimOws(v.substr(0, comma));
        if (!t.empty()) {
          ++tokens;
          if (!equalsNoCase(t, "chunked")) other = true;
        }
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    }
    if (tokens == 0) return Refusal{400, "bad request: empty Transfer-Encoding\n"};
    if (other || tokens > 1) return Refusal{501, "not implemented: the only transfer coding taken is chunked\n"};
  }
  // A repeated Host passes here; the server's allowedPage() refuses it for /mcp.
  if (hosts == 0) return Refusal{400, "bad request: no Host header\n"};
  return std::nullopt;
}

RequestReader::State RequestReader::step(boost::beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return refuse(431, "request header fields too large\n");
  if (ec == bhttp::error::body_limit) return refuse(413, "payload too large: at most 1 MiB\n");
  // The same code covers two situations: before the head is complete a header line did not fit,
  // afterwards a chunk line did not.
  if (ec == bhttp::error::buffer_overflow) {
    return headDone() ? refuse(400, "bad request: a chunk line too long\n")
                      : refuse(431, "request header fields too large\n");
  }
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return State::Gone;
  // need_more is no failure, so it is cleared and the checks below still run on what has arrived.
  if (ec == bhttp::error::need_more) ec = {};
  if (ec) {
    // Any other parser error is the client's; a socket error means it went.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
      if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length) {
        return refuse(400, "bad request: Content-Length\n");
      }
      if (ec == bhttp::error::bad_transfer_encoding) {
        return refuse(400, "bad request: Transfer-Encoding\n");
      }
      return refuse(400, "bad request\n");
    }
    return State::Gone;
  }
  if (tooMuch()) return refuse(413, "payload too large: at most 1 MiB\n");
  // The flag is set before the checks so that HeadDone is reported once. A request without a body
  // skips it and falls through to Done.
  if (parser_->is_header_done() && !headChecked_) {
    headChecked_ = true;
    if (auto r = checkHead()) return refuse(r->status, r->text);
    if (!parser_->is_done()) return State::HeadDone;
  }
  if (parser_->is_done()) return State::Done;
  return State::NeedMore;
}

size_t RequestReader::put(std::string_view bytes, boost::beast::error_code& ec) {
  // Noted before parsing, because this very call may complete the head and its bytes must still
  // count towards the limit.
  const bool inHead = !parser_->is_header_done();
  const size_t n = parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (inHead) {
    headBytes_ += n;
    if (headBytes_ > kMaxHeadBytes) ec = bhttp::error::header_limit;
  }
  return n;
}

RequestReader::State RequestReader::feed(std::string_view bytes, size_t& used) {
  used = 0;
  while (true) {
    boost::beast::error_code ec;
    const size_t n = put(bytes.substr(used), ec);
    used += n;
    count(n);
    const State s = step(ec);
    if (s == State::HeadDone) continue;
    if (s != State::NeedMore) return s;
    // With n == 0 the parser cannot use the remaining tail until more bytes follow it, and looping
    // again would spin. The caller passes the bytes from `used` on again, with the new ones behind
    // them.
    if (n == 0 || used == bytes.size()) return State::NeedMore;
  }
}

}  // namespace deskrelay::http
