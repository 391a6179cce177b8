/*
 * Runs one blocking GET through libcurl and gives back the body or a one-line reason. fetch first
 * parses the URL and refuses it on its credentials, scheme or host, then hands that same parsed
 * URL to a fresh easy handle, while onBody collects the answer up to the limit. Url and Handle
 * free what libcurl allocated on every return path. No state is shared between calls beyond the
 * loaded curl functions and the settings captured by makeCurlFetcher.
 */
#include "http/fetch.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "helpdesk/curl_api.h"
#include "helpdesk/loopback.h"

namespace deskrelay::http {

namespace {

constexpr long kConnectLimitSeconds = 10;

struct Body {
  std::string data;
  size_t limit = 0;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t len = size * n;
  // The held size never passes the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a chunk of 2 is taken and a chunk of 3 is refused whole.
  if (len > b->limit - b->data.size()) {
    b->tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  b->data.append(data, len);
  return len;
}

class Handle {
 public:
  explicit Handle(const helpdesk::CurlApi& api) : api_(api), h_(api.easy_init()) {}
  ~Handle() {
    if (h_ != nullptr) api_.easy_cleanup(h_);
  }
  // Copying is ruled out because two owners would clean up the same curl handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return h_; }

 private:
  const helpdesk::CurlApi& api_;
  CURL* h_;
};

class Url {
 public:
  explicit Url(const helpdesk::CurlApi& api) : api_(api), u_(api.url()) {}
  ~Url() {
    if (u_ != nullptr) api_.url_cleanup(u_);
  }
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  CURLU* get() const { return u_; }
  bool has(CURLUPart part) const {
    char* p = nullptr;
    const bool present = api_.url_get(u_, part, &p, 0) == CURLUE_OK && p != nullptr;
    // url_get hands out an allocated string, which must go back through curl's own free.
    if (p != nullptr) api_.free(p);
    return present;
  }
  std::string part(CURLUPart part) const {
    char* p = nullptr;
    if (api_.url_get(u_, part, &p, 0) != CURLUE_OK || p == nullptr) return "";
    std::string s(p);
    api_.free(p);
    return s;
  }

 private:
  const helpdesk::CurlApi& api_;
  CURLU* u_;
};

std::expected<std::string, std::string> fetch(const helpdesk::Settings& tls, const FetchLimits& limits,
                                              const std::string& urlText) {
  auto loaded = helpdesk::curlApi();
  if (!loaded) return std::unexpected(loaded.error());
  const helpdesk::CurlApi& api = **loaded;

  Url url(api);
  if (url.get() == nullptr) return std::unexpected(api.easy_strerror(CURLE_OUT_OF_MEMORY));
  if (const CURLUcode uc = api.url_set(url.get(), CURLUPART_URL, urlText.c_str(), 0); uc != CURLUE_OK) {
    return std::unexpected(std::string("not a usable URL: ") + api.url_strerror(uc));
  }
  if (url.has(CURLUPART_USER) || url.has(CURLUPART_PASSWORD)) {
    return std::unexpected("a URL with credentials in it is not fetched");
  }
  const std::string scheme = url.part(CURLUPART_SCHEME);
  const bool plain = strcasecmp(scheme.c_str(), "http") == 0;
  if (!plain && strcasecmp(scheme.c_str(), "https") != 0) {
    return std::unexpected("only https (or http to a loopback host) is fetched");
  }
  // Applies to plain http only; https may go to any host.
  if (plain && !helpdesk::isLoopbackHost(url.part(CURLUPART_HOST))) {
    return std::unexpected("plain http is allowed only to a loopback host");
  }

  Handle h(api);
  if (h.get() == nullptr) return std::unexpected("could not start the HTTP client");
  char errbuf[CURL_ERROR_SIZE] = {};
  Body body;
  body.limit = limits.maxBytes;
  // A curl timeout of 0 means no limit, so anything below 1 becomes one second. A limit of 30
  // gives 30000 ms for the whole exchange and 10000 ms for connecting; a limit of 5 gives 5000 ms
  // for both.
  const long whole = std::max(1L, limits.timeoutSeconds);
  CURL* c = h.get();
  // Keeps libcurl from using signals for its timeouts, which would be unsound with several threads
  // fetching.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect could lead to a host that the checks above never saw; unfollowed, it ends as a
  // status other than 200.
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, whole * 1000);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectLimitSeconds, whole) * 1000);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A bundle or directory named in the environment replaces the system's,
  // as for the help desk.
  if (!tls.caFile.empty() || !tls.caDir.empty()) {
    // Both options are set even if just one is named: the null clears the other's built-in
    // default, which would otherwise still add its roots.
    api.easy_setopt(c, CURLOPT_CAINFO, tls.caFile.empty() ? nullptr : tls.caFile.c_str());
    api.easy_setopt(c, CURLOPT_CAPATH, tls.caDir.empty() ? nullptr : tls.caDir.c_str());
  }
  // A body announced larger than allowed is refused before it comes.
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  // "*" bypasses any proxy, so a loopback request stays on this machine; null leaves the
  // environment's proxy exceptions in force.
  api.easy_setopt(c, CURLOPT_NOPROXY, plain ? "*" : nullptr);
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The handle is used by reference, not copied: url is declared before h and so outlives it.
  api.easy_setopt(c, CURLOPT_CURLU, url.get());
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = api.slist_append(nullptr, "Accept: application/json");
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = api.easy_perform(c);
  // libcurl keeps a pointer to the list, so it is detached before being freed.
  api.easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  api.slist_free_all(headers);

  // Tested before rc, since a body cut off by onBody ends as a write error whose text would not
  // mention the size.
  if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected("the answer is larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return std::unexpected(msg);
  }
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An error status such as 404 still leaves rc at CURLE_OK, so it has to be checked separately.
  if (status != 200) return std::unexpected("the answer's status is " + std::to_string(status));
  return std::move(body.data);
}

}  // namespace

Fetcher makeCurlFetcher(const helpdesk::Settings& tls, FetchLimits limits) {
  helpdesk::Settings copy;
  // Just the CA settings are copied, so the returned function does not depend on the lifetime of
  // tls.
  copy.caFile = tls.caFile;
  copy.caDir = tls.caDir;
  return [copy = std::move(copy), limits](const std::string& url) { return fetch(copy, limits, url); };
}

}  // namespace deskrelay::http
