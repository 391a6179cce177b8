/*
 * Turns an address text into a host and port, and serves the metrics text over HTTP from one
 * io_context run by one thread. start() binds and queues the first accept on the caller's thread,
 * so a port in use comes back as its error and not through `say`. Each accepted socket becomes a
 * Connection that reads a request, answers it and reads again while the client keeps it open.
 * stop() posts its closing work to that same thread and joins it, so the set of open streams needs
 * no lock.
 */
#include "http/metrics_listener.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <exception>
#include <optional>
#include <set>
#include <thread>

namespace deskrelay::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string quoted(std::string_view s) { return "metrics address \"" + std::string(s) + "\": "; }

std::string endpointText(const tcp::endpoint& ep) {
  const std::string a = ep.address().to_string();
  return (ep.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(ep.port());
}

constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

// The first character and the last colon choose between three forms: [IPv6]:PORT, IPv4:PORT, and a
// bare PORT that leaves the default host. No name is looked up; localhost is replaced by hand, so
// a returned host is one start() can parse.
std::expected<ListenAddress, std::string> parseListenAddress(std::string_view text) {
  ListenAddress out;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // In "[::1]:9464" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. The size test comes first, so "[::1]" is not read past its end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::unexpected(quoted(text) + "an IPv6 address is written [ADDRESS]:PORT");
    out.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    boost::system::error_code ec;
    asio::ip::make_address_v6(out.host, ec);
    if (ec) return std::unexpected(quoted(text) + "\"" + out.host + "\" is not an IPv6 address");
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets lands here too: "::1:9464" splits into "::1" and "9464",
    // and the IPv4 check below refuses the host, as it does the empty host of ":9464".
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (out.host == "localhost") out.host = "127.0.0.1";
    boost::system::error_code ec;
    asio::ip::make_address_v4(out.host, ec);
    if (ec)
      return std::unexpected(quoted(text) + "HOST must be an IPv4 address, [IPv6 address] or localhost");
  }
  unsigned value = 0;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so the end pointer must be tested as
  // well, or "80x" would pass as 80.
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size())
    return std::unexpected(quoted(text) + "PORT must be a number");
  if (value < 1 || value > 65535) return std::unexpected(quoted(text) + "port must be 1 to 65535");
  out.port = static_cast<uint16_t>(value);
  return out;
}

struct MetricsListener::Impl {
  Impl(const Metrics& m, Say s, ListenerLimits l) : metrics(m), say(std::move(s)), limits(l) {}

  void tell(const std::string& line) {
    // Counted before `say` runs, so failures() already includes a failure when the caller is told
    // of it; without a `say` it still counts.
    failed.fetch_add(1, std::memory_order_relaxed);
    if (say) say(line);
  }
  void accept();
  void run();

  const Metrics& metrics;
  const Say say;
  const ListenerLimits limits;
  std::atomic<size_t> failed{0};
  // The connections open, touched on the listener's thread only.
  std::set<beast::tcp_stream*> open;
  std::atomic<bool> stopped{false};
  // Declared after what a connection uses as it goes, so the connections
  // the context still holds go first.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  uint16_t port = 0;
  std::thread thread;
};

namespace {

// Lives as long as some handler holds its shared_ptr. When a handler returns without starting the
// next operation, the destructor closes the socket and takes the stream out of `open`, which frees
// a place under the connection limit.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(MetricsListener::Impl& owner, tcp::socket socket, std::string peer)
      : owner_(owner), stream_(std::move(socket)), buffer_(owner.limits.headBytes), peer_(std::move(peer)) {
    owner_.open.insert(&stream_);
  }
  ~Connection() { owner_.open.erase(&stream_); }

  void read() {
    // Each request gets a new parser, while buffer_ stays, since it may already hold the start of
    // the next request. The deadline is set once per request, so a client that sends a byte at a
    // time gains no extra time.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(owner_.limits.headBytes));
    stream_.expires_after(owner_.limits.timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == bhttp::error::end_of_stream) return;  // a client done with its connection
    if (ec == bhttp::error::partial_message || ec == asio::error::connection_reset) {
      if (parser_->got_some() || buffer_.size() > 0)
        owner_.tell("metrics: " + peer_ + ": the connection closed inside a request");
      return;
    }
    if (ec == beast::error::timeout) {
      // A connection left idle between scrapes is let go quietly.
      if (parser_->got_some() || buffer_.size() > 0)
        owner_.tell("metrics: " + peer_ + ": request not whole within the time limit");
      return;
    }
    if (ec) {
      owner_.tell("metrics: " + peer_ + ": bad request: " + ec.message());
      // After a framing error the start of a next request cannot be found in the stream, so the
      // connection is not kept.
      answer(bhttp::status::bad_request, false, "bad request\n", false);
      return;
    }
    const auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, target.find('?'));
    const bool keep = req.keep_alive();
    if (target != "/metrics") {
      answer(bhttp::status::not_found, keep, "not found\n", false);
    } else if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head) {
      answer(bhttp::status::method_not_allowed, keep, "method not allowed\n", false);
    } else {
      answer(bhttp::status::ok, keep, owner_.metrics.render(), req.method() == bhttp::verb::head);
    }
  }

  void answer(bhttp::status status, bool keep, std::string body, bool headOnly) {
    // res_ and sr_ are members because the write goes on after this returns, and sr_ refers to
    // res_ rather than copying it.
    res_ = {};
    res_.result(status);
    res_.version(11);
    res_.set(bhttp::field::content_type, status == bhttp::status::ok ? kContentType : "text/plain; charset=utf-8");
    res_.set(bhttp::field::cache_control, "no-store");
    if (status == bhttp::status::method_not_allowed) res_.set(bhttp::field::allow, "GET, HEAD");
    res_.keep_alive(keep);
    res_.body() = std::move(body);
    // Takes Content-Length from the body, so it must follow the body's move and come before a HEAD
    // clears it.
    res_.prepare_payload();
    if (headOnly) res_.body().clear();  // Content-Length stays the GET's
    stream_.expires_after(owner_.limits.timeout);
    // A HEAD answer must not write the body the length announces.
    sr_.emplace(res_);
    sr_->split(false);
    if (headOnly) {
      bhttp::async_write_header(stream_, *sr_, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
        self->onWritten(ec, keep);
      });
    } else {
      bhttp::async_write(stream_, *sr_, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
        self->onWritten(ec, keep);
      });
    }
  }

  void onWritten(beast::error_code ec, bool keep) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      owner_.tell("metrics: " + peer_ + ": answer not sent: " + ec.message());
      return;
    }
    if (keep && !owner_.stopped.load()) {
      read();
      return;
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  MetricsListener::Impl& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string peer_;
  // With empty_body, a request that announces a body of 3 bytes fails in the parser and gets 400;
  // a Content-Length of 0 passes.
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> sr_;
};

}  // namespace

void MetricsListener::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped.load()) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      tell("metrics: accept failed: " + ec.message());
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code pe;
    const auto peer = socket.remote_endpoint(pe);
    const std::string who = pe ? std::string("?") : endpointText(peer);
    if (open.size() >= limits.connections) {
      tell("metrics: " + who + ": refused, " + std::to_string(open.size()) + " connections open");
      socket.close(pe);
    } else {
      // read() calls shared_from_this(), which needs a shared_ptr that already owns the object, so
      // the constructor could not start it.
      std::make_shared<Connection>(*this, std::move(socket), who)->read();
    }
    accept();
  });
}

void MetricsListener::Impl::run() {
  // A handler that throws (out of memory while rendering) costs its
  // connection, not the listener.
  for (;;) {
    try {
      // Asio lets run() be called again after a handler has thrown, with no restart(); it returns
      // normally once stop() has stopped the context.
      ioc.run();
      return;
    } catch (const std::exception& e) {
      tell(std::string("metrics: a request failed: ") + e.what());
    } catch (...) {
      tell("metrics: a request failed");
    }
  }
}

std::expected<std::unique_ptr<MetricsListener>, std::string> MetricsListener::start(const ListenAddress& at,
                                                                                   const Metrics& metrics,
                                                                                   Say say,
                                                                                   ListenerLimits limits) {
  try {
    auto impl = std::make_unique<Impl>(metrics, std::move(say), limits);
    beast::error_code ec;
    const auto address = asio::ip::make_address(at.host, ec);
    if (ec) return std::unexpected("metrics listener: \"" + at.host + "\" is not an IP address");
    const tcp::endpoint ep(address, at.port);
    const std::string where = "metrics listener on " + endpointText(ep) + ": ";
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Otherwise the system's setting decides whether an IPv6 socket takes IPv4 clients too. It has
    // to be set before bind().
    if (!ec && ep.protocol() == tcp::v6()) impl->acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(where + ec.message());
    impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) return std::unexpected(where + ec.message());
    // Queued before the thread starts, because run() returns at once when the context has no work.
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<MetricsListener>(new MetricsListener(std::move(impl)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("metrics listener: ") + e.what());
  }
}

MetricsListener::MetricsListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsListener::~MetricsListener() { stop(); }

uint16_t MetricsListener::port() const { return impl_->port; }

size_t MetricsListener::failures() const { return impl_->failed.load(std::memory_order_relaxed); }

void MetricsListener::stop() {
  if (impl_->stopped.exchange(true)) return;
  // The acceptor, the timer and `open` belong to the listener's thread, so the closing is posted
  // to it. close() runs no handler inline, so no Connection leaves `open` during the loop. The raw
  // pointer holds because the join below comes before the Impl is destroyed.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
    for (beast::tcp_stream* s : impl->open) s->socket().close(ignored);
    impl->ioc.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace deskrelay::http
