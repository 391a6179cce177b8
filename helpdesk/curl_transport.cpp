// The libcurl transport: one handle per owner, each POST sorted into what
// happened (whole answer, cut short, no answer, time limit); judging it is
// the session's job.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "helpdesk/curl_api.h"
#include "helpdesk/loopback.h"
#include "helpdesk/transport.h"

namespace deskrelay::helpdesk {
namespace {

constexpr long kConnectLimitSeconds = 10;
// Larger than libcurl's 16 KiB, for fewer write callbacks on a large answer
// (each costs the scanners a fixed amount besides its bytes). On the
// million-row report 128 KiB timed the same as 512 KiB, in a quarter of the
// memory for each worker's handle, and 2 MiB timed slower.
constexpr long kReceiveBufferBytes = 128 * 1024;
// A kept-alive connection idle for longer is closed, not reused: web servers
// drop idle ones after a few seconds (Apache after 5), a request sent on one
// being dropped fails, and a pool of workers would otherwise hold an idle
// connection each on a help desk that serves a thread per connection.
constexpr long kMaxIdleConnectionSeconds = 2;

struct CurlUrl {
  explicit CurlUrl(const CurlApi& a) : api(a), u(a.url()) {}
  ~CurlUrl() { api.url_cleanup(u); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* p = nullptr;
    if (api.url_get(u, what, &p, flags) != CURLUE_OK || p == nullptr) return "";
    std::string s(p);
    api.free(p);
    return s;
  }
  const CurlApi& api;
  CURLU* u;
};

struct Slist {
  explicit Slist(const CurlApi& a) : api(a) {}
  ~Slist() { api.slist_free_all(l); }
  Slist(const Slist&) = delete;
  Slist& operator=(const Slist&) = delete;
  void add(const std::string& h) { l = api.slist_append(l, h.c_str()); }
  const CurlApi& api;
  curl_slist* l = nullptr;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

struct Credentials {
  std::optional<std::string> user, pass;  // decoded; unset when the URL has none
};

Credentials takeCredentials(CurlUrl& url) {
  Credentials c;
  char* p = nullptr;
  for (auto [part, slot] : {std::pair{CURLUPART_USER, &c.user}, std::pair{CURLUPART_PASSWORD, &c.pass}}) {
    if (url.api.url_get(url.u, part, &p, CURLU_URLDECODE) == CURLUE_OK && p != nullptr) {
      *slot = std::string(p);
      url.api.free(p);
      p = nullptr;
    }
    url.api.url_set(url.u, part, nullptr, 0);
  }
  return c;
}

// What the callbacks of one transfer share.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  const ChunkSink* sink = nullptr;
  bool headDone = false;  // the head of a final (non-1xx) answer has arrived
  bool gotCookie = false;
  std::string setCookie;
  std::exception_ptr error;  // thrown by the sink, rethrown after the transfer
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {  // the status line of a new answer head
    t->gotCookie = false;
    t->setCookie.clear();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    t->api->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->headDone = true;
    return len;
  }
  if (!t->gotCookie && startsWithNoCase(line, "set-cookie:")) {
    std::string_view v = line.substr(11);
    const size_t eol = v.find_first_of("\r\n");
    if (eol != std::string_view::npos) v = v.substr(0, eol);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    t->setCookie.assign(v);
    t->gotCookie = true;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->headDone = true;
  try {
    (*t->sink)(std::string_view(data, len));
  } catch (...) {
    t->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const AbandonCheck*>(user))() ? 1 : 0;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(const Settings& s, AbandonCheck abandoned) : abandoned_(std::move(abandoned)) {
    auto api = curlApi();
    if (!api) {
      loadError_ = std::move(api.error());
      return;
    }
    api_ = *api;
    handle_ = api_->easy_init();
    if (handle_ == nullptr) return;
    const long whole = s.timeoutSeconds > 0 ? s.timeoutSeconds : 60;
    api_->easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    api_->easy_setopt(handle_, CURLOPT_ERRORBUFFER, errbuf_);
    api_->easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    api_->easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's reply to CONNECT is not the service's answer: a tunnel or
    // handshake that fails after it must still count as no answer.
    api_->easy_setopt(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api_->easy_setopt(handle_, CURLOPT_TIMEOUT_MS, whole * 1000);
    api_->easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectLimitSeconds, whole) * 1000);
    api_->easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    api_->easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    // A bundle or directory named in the environment replaces the system's.
    if (!s.caFile.empty() || !s.caDir.empty()) {
      api_->easy_setopt(handle_, CURLOPT_CAINFO, s.caFile.empty() ? nullptr : s.caFile.c_str());
      api_->easy_setopt(handle_, CURLOPT_CAPATH, s.caDir.empty() ? nullptr : s.caDir.c_str());
    }
    api_->easy_setopt(handle_, CURLOPT_HEADERFUNCTION, onHeader);
    api_->easy_setopt(handle_, CURLOPT_WRITEFUNCTION, onBody);
    api_->easy_setopt(handle_, CURLOPT_POST, 1L);
    api_->easy_setopt(handle_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    api_->easy_setopt(handle_, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds);
    if (abandoned_) {
      api_->easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, onProgress);
      api_->easy_setopt(handle_, CURLOPT_XFERINFODATA, &abandoned_);
      api_->easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    }
  }
  ~CurlTransport() override {
    if (handle_ != nullptr) api_->easy_cleanup(handle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  PostOutcome post(const HttpRequest& req, const ChunkSink& body) override {
    if (!loadError_.empty()) return NoAnswer{NoAnswerCause::ClientUnavailable, loadError_};
    if (handle_ == nullptr) {
      return NoAnswer{NoAnswerCause::ClientUnavailable, "could not start the HTTP client"};
    }
    const CurlApi& api = *api_;
    CurlUrl url(api);
    if (url.u == nullptr) {
      return NoAnswer{NoAnswerCause::ClientUnavailable, api.easy_strerror(CURLE_OUT_OF_MEMORY)};
    }
    const std::string urlText(req.url);
    if (const CURLUcode uc = api.url_set(url.u, CURLUPART_URL, urlText.c_str(), 0); uc != CURLUE_OK) {
      return NoAnswer{NoAnswerCause::Refused, api.url_strerror(uc)};
    }
    const std::string scheme = url.part(CURLUPART_SCHEME);
    const bool plain = strcasecmp(scheme.c_str(), "http") == 0;
    if (!plain && strcasecmp(scheme.c_str(), "https") != 0) {
      return NoAnswer{NoAnswerCause::Refused, api.easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)};
    }
    // The password must never cross a network in the clear.
    if (plain && !isLoopbackHost(url.part(CURLUPART_HOST))) {
      return NoAnswer{NoAnswerCause::Refused, "plain http is allowed only to a loopback host"};
    }
    // User-info leaves the URL and goes to libcurl as credentials, so that
    // nothing libcurl says about the URL can carry it.
    const Credentials creds = takeCredentials(url);

    Slist headers(api);
    headers.add("Content-Type: " + std::string(req.contentType));
    if (!req.cookie.empty()) headers.add("Cookie: " + std::string(req.cookie));
    headers.add("Expect:");

    Transfer t;
    t.api = api_;
    t.handle = handle_;
    t.sink = &body;
    errbuf_[0] = '\0';
    api_->easy_setopt(handle_, CURLOPT_CURLU, url.u);
    api_->easy_setopt(handle_, CURLOPT_USERNAME, creds.user ? creds.user->c_str() : nullptr);
    api_->easy_setopt(handle_, CURLOPT_PASSWORD, creds.pass ? creds.pass->c_str() : nullptr);
    // A loopback request never goes through a proxy; https follows the environment.
    api_->easy_setopt(handle_, CURLOPT_NOPROXY, plain ? "*" : nullptr);
    api_->easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.l);
    api_->easy_setopt(handle_, CURLOPT_POSTFIELDS, req.body.data());
    api_->easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    api_->easy_setopt(handle_, CURLOPT_HEADERDATA, &t);
    api_->easy_setopt(handle_, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = api.easy_perform(handle_);
    api_->easy_setopt(handle_, CURLOPT_CURLU, nullptr);
    api_->easy_setopt(handle_, CURLOPT_USERNAME, nullptr);
    api_->easy_setopt(handle_, CURLOPT_PASSWORD, nullptr);
    api_->easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    api_->easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
    api_->easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
    api_->easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    if (t.error) std::rethrow_exception(t.error);

    if (rc == CURLE_OK) return Complete{std::move(t.setCookie)};
    std::string msg = errbuf_[0] ? std::string(errbuf_) : std::string(api.easy_strerror(rc));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    if (rc == CURLE_OPERATION_TIMEDOUT) return TimedOut{t.headDone, std::move(msg)};
    if (t.headDone) return CutShort{std::move(t.setCookie), std::move(msg)};
    return NoAnswer{NoAnswerCause::Network, std::move(msg)};
  }

 private:
  const CurlApi* api_ = nullptr;
  CURL* handle_ = nullptr;
  std::string loadError_;  // why libcurl is not available; empty when it is
  char errbuf_[CURL_ERROR_SIZE] = {};
  AbandonCheck abandoned_;
};

}  // namespace

std::unique_ptr<Transport> makeCurlTransport(const Settings& settings, AbandonCheck abandoned) {
  return std::make_unique<CurlTransport>(settings, std::move(abandoned));
}

}  // namespace deskrelay::helpdesk
