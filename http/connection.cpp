/*
 * Runs one HTTP connection, plain or TLS, as a sequence of phases on the stream's executor.
 * nextRequest waits for bytes, onRead and parse feed them to the reader, and dispatch hands the
 * finished request to the host. The answer comes at once or later through a callback and leaves
 * through write; onWritten then begins the next request or closes. Handlers of socket and timer
 * operations hold a shared pointer to the session, which keeps it alive between steps. One timer
 * serves the limits: it sets expired_ and cancels the socket, so socket handlers test expired_
 * before they go on.
 */
#include "http/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "http/limits.h"
#include "http/log.h"

namespace deskrelay::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

Timing defaultTiming() {
  using std::chrono::milliseconds;
  return Timing{.firstByte = milliseconds(kFirstByteTime),
                .head = milliseconds(kHeadTime),
                .body = milliseconds(kBodyTime),
                .idle = milliseconds(kIdleTime),
                .write = milliseconds(kWriteTime),
                .linger = milliseconds(kLingerTime)};
}

namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Whatever is not a bare TCP socket counts as TLS, so any other stream type would be sent through
// the handshake in begin.
template <class Stream>
constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

// Has to be owned by a shared_ptr before start is called, since start takes shared_from_this. From
// then on the pending handlers keep it, and it is destroyed when the last owner lets go. The host
// is held by reference and called from the destructor too, so it must outlive the session.
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(ConnectionHost& host, std::string address, Args&&... streamArgs)
      : stream_(std::forward<Args>(streamArgs)...),
        timer_(stream_.get_executor()),
        host_(host),
        timing_(host.timing()),
        address_(std::move(address)),
        metrics_(host.metrics()),
        open_(metrics_ ? &metrics_->connectionsOpen() : nullptr) {}

  ~Session() override { release(); }

  void start() override {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

  // Posted, because phase_ is read and changed on the stream's executor without a lock. A
  // connection with a request under way is left to finish: write asks host_.stopping() and, if it
  // is set, closes after that answer.
  void drain() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->phase_ == Phase::FirstByte || self->phase_ == Phase::Idle || self->phase_ == Phase::Handshake) {
        self->closeNow();
      }
    });
  }

 private:
  // In Head and Body a read that times out is answered with 408; in the other phases the
  // connection is just closed. During Calling no deadline is set, and the hangup watch notices a
  // client that leaves.
  enum class Phase { Handshake, FirstByte, Idle, Head, Body, Calling, Writing, Closing, Closed };

  auto& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if constexpr (kTls<Stream>) {
      phase_ = Phase::Handshake;
      arm(timing_.head);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec || self->expired_) return self->closeNow();
                                self->nextRequest();
                              });
    } else {
      nextRequest();
    }
  }

  // Time limits: a deadline per phase, checked by a coarse tick, so that a
  // request costs no timer operations of its own (a limit of seconds may be
  // overshot by a fraction of one).
  void arm(std::chrono::milliseconds limit) {
    // Cleared so that an answer sent after a timeout, the 408, gets a limit of its own; otherwise
    // onWritten would take it for expired.
    expired_ = false;
    deadline_ = Clock::now() + limit;
    // One chain of ticks serves every phase, and a second one must not start beside it.
    if (!ticking_) tick();
  }
  void disarm() { deadline_ = Clock::time_point::max(); }

  void tick() {
    ticking_ = true;
    timer_.expires_after(tick_);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      self->ticking_ = false;
      // closeNow cancels the timer, but a tick that is already queued arrives without an error.
      // The phase test ends the chain then, which would otherwise keep the closed session alive.
      if (ec || self->phase_ == Phase::Closed) return;
      // The cancel makes the pending socket operation end with an error, and its handler then
      // finds expired_ set. Testing expired_ first keeps later ticks from cancelling again.
      if (!self->expired_ && Clock::now() >= self->deadline_) {
        self->expired_ = true;
        beast::error_code ignored;
        self->lowest().cancel(ignored);
      }
      self->tick();
    });
  }

  void nextRequest() {
    // The reader is new for each request, but buffer_ is kept: it may already hold the start of
    // the next one.
    reader_.emplace();
    note_ = RequestNote{};
    method_.clear();
    path_.clear();
    closeAfter_ = false;
    if (buffer_.size() > 0) {
      // The next request was sent with the last one.
      startRequest();
      // These bytes were counted for the previous reader when they arrived; the new one has to be
      // told of them.
      reader_->count(buffer_.size());
      parse();
      return;
    }
    // Asked after the look at the buffer, so a request that has already arrived is still read even
    // when the host is stopping.
    if (host_.stopping()) return closeNow();
    phase_ = served_ == 0 ? Phase::FirstByte : Phase::Idle;
    arm(served_ == 0 ? timing_.firstByte : timing_.idle);
    // A TLS stream may have taken bytes off the socket during the handshake, and waiting on the
    // socket would not report those, so it reads at once.
    if (kTls<Stream> || served_ > 0) {
      readMore();
    } else {
      // A fresh connection holds no read buffer until it sends something.
      lowest().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec || self->expired_) return self->closeNow();
        self->readMore();
      });
    }
  }

  void startRequest() {
    phase_ = Phase::Head;
    requestStart_ = Clock::now();
    arm(timing_.head);
  }

  void readMore() {
    // buffer_ has a fixed maximum, and prepare throws when asked for more than is left, hence the
    // min below. A full buffer that the reader cannot use up is reported to it as an overflow.
    const size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return refused(reader_->step(bhttp::error::buffer_overflow));
    stream_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              self->onRead(ec, n);
                            });
  }

  void onRead(beast::error_code ec, size_t n) {
    buffer_.commit(n);
    const bool begun = phase_ == Phase::Head || phase_ == Phase::Body;
    // Tested before ec, because the timer's cancel also shows up as an error and would be logged
    // as a client that went away.
    if (expired_) return timedOut();
    // Bytes that come along with an error are still parsed; a lasting error shows again at the
    // next read.
    if (ec && n == 0) {
      // Gone: before a request began that is no request at all.
      if (begun) logRequest(499);
      return closeNow();
    }
    if (!begun) startRequest();
    reader_->count(n);
    parse();
  }

  void parse() {
    while (true) {
      // With nothing buffered, the reader is stepped with need_more in place of a parse result.
      beast::error_code ec = bhttp::error::need_more;
      size_t used = 0;
      if (buffer_.size() > 0) {
        ec = {};
        const auto data = buffer_.data();
        used = reader_->put(std::string_view(static_cast<const char*>(data.data()), data.size()), ec);
        buffer_.consume(used);
      }
      const RequestReader::State s = reader_->step(ec);
      switch (s) {
        case RequestReader::State::NeedMore:
          // Parsing goes on while it makes progress. If put used nothing, the same bytes would
          // give the same result, so more have to be read first.
          if (used > 0 && buffer_.size() > 0) continue;
          return readMore();
        case RequestReader::State::HeadDone:
          headDone();
          // Parsing resumes from the write's handler, so the body is not read until the interim
          // answer is out. A request that goes straight to Done does not come here and gets none.
          if (expectsContinue()) {
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = this->shared_from_this()](beast::error_code e, size_t) {
                                if (e || self->expired_) return self->closeNow();
                                self->parse();
                              });
            return;
          }
          continue;
        case RequestReader::State::Done:
          // An empty method_ means that the head and the body ended in one step, without a
          // HeadDone between them.
          if (method_.empty()) headDone();
          disarm();
          return dispatch();
        case RequestReader::State::Refused:
          return refused(s);
        case RequestReader::State::Gone:
          logRequest(499);
          return closeNow();
      }
    }
  }

  void headDone() {
    const auto& req = reader_->request();
    method_ = std::string(view(req.method_string()));
    const std::string_view target = view(req.target());
    // The query is cut off, so "/mcp?x=1" is logged and compared as "/mcp". Without a '?' find
    // gives npos and the whole target is kept.
    path_ = std::string(target.substr(0, target.find('?')));
    phase_ = Phase::Body;
    arm(timing_.body);
  }

  bool expectsContinue() const {
    const auto& req = reader_->request();
    return req.version() == 11 && beast::iequals(req[bhttp::field::expect], "100-continue");
  }

  void refused(RequestReader::State s) {
    if (s == RequestReader::State::Gone) {
      logRequest(499);
      return closeNow();
    }
    // The head may have been complete when the refusal came, with headDone not yet run; the log
    // still needs the method and the path.
    if (reader_->headDone() && method_.empty()) {
      const auto& req = reader_->request();
      method_ = std::string(view(req.method_string()));
      path_ = std::string(view(req.target()).substr(0, view(req.target()).find('?')));
    }
    const Refusal& r = reader_->refusal();
    write(Answer{.status = r.status, .contentType = "text/plain; charset=utf-8", .body = std::string(r.text),
                 .close = true});
  }

  void timedOut() {
    if (phase_ == Phase::Head || phase_ == Phase::Body) {
      return write(Answer{.status = 408, .contentType = "text/plain; charset=utf-8",
                          .body = "request timeout\n", .close = true});
    }
    closeNow();
  }

  void dispatch() {
    phase_ = Phase::Calling;
    ++served_;
    const auto& req = reader_->request();
    // served_ already includes this request, so the one that reaches kMaxRequestsPerConnection is
    // still answered, and the connection closes after it.
    closeAfter_ = !req.keep_alive() || host_.stopping() || served_ >= kMaxRequestsPerConnection;
    auto self = this->shared_from_this();
    // A call still running keeps the I/O threads from ending.
    auto guard = std::make_shared<asio::executor_work_guard<typename Stream::executor_type>>(stream_.get_executor());
    // The callback may run on another thread, so it touches no session state itself and posts the
    // answer to the session's executor. It also holds the session, which stays alive as long as
    // the callback does.
    Respond later = [self, guard](Answer a) {
      asio::post(self->stream_.get_executor(), [self, a = std::move(a)]() mutable { self->onLater(std::move(a)); });
    };
    Handled h;
    try {
      h = host_.handle(req, address_, note_, std::move(later));
    } catch (const std::bad_alloc&) {
      h.now = Answer{.status = 500, .contentType = "text/plain; charset=utf-8", .body = "out of memory\n",
                     .close = true};
    }
    if (h.now) return write(std::move(*h.now));
    job_ = h.job;
    // Weak pointers, so the watch keeps neither the job nor the session alive. The job is
    // abandoned right in the callback, while the session's own state is changed on its executor.
    std::weak_ptr<Job> job = job_;
    std::weak_ptr<Session> weak = self;
    watch_ = host_.hangups().watch(lowest().native_handle(), [job, weak] {
      if (auto j = job.lock()) j->abandon();
      if (auto s = weak.lock()) {
        asio::post(s->stream_.get_executor(), [s] { s->onGone(); });
      }
    });
  }

  void onGone() {
    // A hangup and an answer can both be queued. Whichever runs first leaves Calling, and the
    // other returns here or at the same test in onLater.
    if (phase_ != Phase::Calling) return;
    watch_ = 0;
    job_.reset();
    logRequest(499);
    closeNow();
  }

  void onLater(Answer a) {
    if (phase_ != Phase::Calling) return;
    host_.hangups().forget(watch_);
    watch_ = 0;
    job_.reset();
    if (a.note) note_ = std::move(*a.note);
    write(std::move(a));
  }

  void write(Answer a) {
    // A refusal or a timeout can come before the head is complete, so the request is looked at
    // just when headDone holds.
    const bool head = reader_ && reader_->headDone() && reader_->request().method() == bhttp::verb::head;
    res_.emplace();
    res_->version(reader_ && reader_->headDone() && reader_->request().version() == 10 ? 10 : 11);
    res_->result(static_cast<unsigned>(a.status));
    if (!a.contentType.empty()) res_->set(bhttp::field::content_type, a.contentType);
    for (auto& [name, value] : a.headers) res_->insert(name, value);
    res_->body() = std::move(a.body);
    // Once set, closeAfter_ stays set for this request: the client's wish, the request limit, the
    // answer and a stopping host can each ask for the close.
    closeAfter_ = closeAfter_ || a.close || host_.stopping();
    res_->keep_alive(!closeAfter_);
    // An answer to HEAD states the length the body would have had but does not send it, so the
    // length is set before the body is cleared.
    if (head) {
      res_->content_length(res_->body().size());
      res_->body().clear();
    } else {
      res_->prepare_payload();
    }
    // Logged as it goes out, so the line is there by the time the client
    // has its answer.
    if (metrics_) {
      metrics_->httpResponse(a.status);
      if (auto reason = rejectReasonOf(a.status)) metrics_->callRejected(*reason);
    }
    // a.body was moved into res_, so the size is taken there; for HEAD it is 0.
    logRequest(a.status, &a, res_->body().size());
    phase_ = Phase::Writing;
    arm(timing_.write);
    // The write refers to res_ until its handler runs, so the response is a member and is reset in
    // onWritten, not here.
    bhttp::async_write(stream_, *res_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->onWritten(ec);
    });
  }

  void onWritten(beast::error_code ec) {
    disarm();
    res_.reset();
    // A client that does not take its answer is dropped.
    if (ec || expired_) return closeNow();
    if (closeAfter_) return lingerClose();
    nextRequest();
  }

  // The request has ended: answered (`a`, its body `bytes` long) or not
  // (499, the client went).
  void logRequest(int status, const Answer* a = nullptr, size_t bytes = 0) {
    const auto took = Clock::now() - requestStart_;
    // Metrics are reported before the logging test below, so they are kept with the log off.
    // Without an answer there is no response body to judge, and the status alone gives the error.
    if (metrics_ && path_ == "/mcp" && method_ == "POST") {
      metrics_->operationDone({.method = note_.rpcMethod,
                               .tool = note_.tool,
                               .error = a ? operationErrorOf(status, res_->body(), a->toolError)
                                          : OperationError::http(status),
                               .protocolVersion = note_.version},
                              took);
    }
    if (!host_.logging()) return;
    writeLogLine(formatLogLine({.when = std::chrono::system_clock::now(),
                                .client = address_,
                                .httpMethod = method_,
                                .path = path_,
                                .rpcMethod = note_.rpcMethod,
                                .tool = note_.tool,
                                .status = status,
                                .duration = std::chrono::duration_cast<std::chrono::microseconds>(took),
                                .caller = note_.caller,
                                .helpdeskTime = a ? a->helpdeskTime : std::chrono::microseconds(0),
                                .resultBytes = bytes,
                                .traceId = note_.traceId,
                                .protocolVersion = note_.version},
                               host_.logFormat()));
  }

  // The answer is out: say so to the client and let what it still sends
  // drain away unread, so the answer is not lost to a reset.
  // The client's place is free once it has been told to go: a client that
  // reconnects at once is not turned away by its own old connection.
  void release() {
    // Reached from lingerClose and again from the destructor, but the host must hear of each
    // connection once. A connection ended by closeNow alone gives its place back in the
    // destructor.
    if (released_) return;
    released_ = true;
    host_.closed(address_);
  }

  void lingerClose() {
    phase_ = Phase::Closing;
    release();
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_send, ignored);
    // Armed once for the whole of the draining and not for each read, so a client that keeps
    // sending cannot stretch it.
    arm(timing_.linger);
    linger_ = std::make_unique<std::array<char, 4096>>();
    lingerRead();
  }

  void lingerRead() {
    lowest().async_read_some(asio::buffer(*linger_), [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      // Ends at the client's close, at the deadline or once kLingerBytes have been dropped,
      // whichever comes first.
      self->lingered_ += n;
      if (ec || self->expired_ || self->lingered_ >= kLingerBytes) return self->closeNow();
      self->lingerRead();
    });
  }

  void closeNow() {
    // Several paths may lead here for one session; after the first the call does nothing.
    if (phase_ == Phase::Closed) return;
    disarm();
    phase_ = Phase::Closed;
    timer_.cancel();
    // Forgotten while the socket is still open: once it is closed, the system may give the same
    // descriptor number to another connection.
    if (watch_ != 0) host_.hangups().forget(watch_);
    watch_ = 0;
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }

  // The order of the members matters, as they are initialised in it: timer_ needs the stream's
  // executor, open_ needs metrics_, and tick_ needs timing_.
  Stream stream_;
  asio::steady_timer timer_;
  ConnectionHost& host_;
  const Timing timing_;
  const std::string address_;
  Metrics* const metrics_;
  GaugeHold open_;
  beast::flat_buffer buffer_{kReadBufferBytes};
  std::optional<RequestReader> reader_;
  Phase phase_ = Phase::FirstByte;
  bool expired_ = false;
  bool ticking_ = false;
  bool released_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  // A quarter of the shortest of these limits, kept between 10 ms and 1 s: a shortest limit of 2 s
  // gives 500 ms, one of 20 ms gives 10 ms instead of 5. The idle limit is not among them.
  const std::chrono::milliseconds tick_ = std::clamp(
      std::min({timing_.firstByte, timing_.head, timing_.body, timing_.write, timing_.linger}) / 4,
      std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  size_t served_ = 0;
  Clock::time_point requestStart_ = Clock::now();
  RequestNote note_;
  std::string method_, path_;
  bool closeAfter_ = false;
  std::shared_ptr<Job> job_;
  uint64_t watch_ = 0;
  std::optional<bhttp::response<bhttp::string_body>> res_;
  std::unique_ptr<std::array<char, 4096>> linger_;
  size_t lingered_ = 0;
};

}  // namespace

// Nothing is read until the caller calls start; up to then the returned pointer is the session's
// owner. With tls null the connection is plain.
std::shared_ptr<Connection> makeConnection(tcp::socket socket, asio::ssl::context* tls, ConnectionHost& host,
                                           std::string address) {
  if (tls != nullptr) {
    return std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(host, std::move(address), std::move(socket),
                                                                      *tls);
  }
  return std::make_shared<Session<tcp::socket>>(host, std::move(address), std::move(socket));
}

}  // namespace deskrelay::http
