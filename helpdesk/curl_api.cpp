// Loads libcurl on first use and resolves the few entry points the
// transport calls (contract in curl_api.h).
#include "helpdesk/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace deskrelay::helpdesk {
namespace {

// The ABI name: the unversioned "libcurl.so" exists only with the headers.
constexpr const char* kLibrary = "libcurl.so.4";

// When error is set, api may be partly filled: slots resolved before the failure hold pointers and
// the rest stay null.
struct Loaded {
  CurlApi api{};
  std::string error;  // empty when api is usable
};

// dlerror clears its state as it is read and may return null, so it is called once and its text
// copied at once.
std::string lastDlError() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// Fn is deduced from the slot, so the slot's declared type alone decides the cast; dlsym checks no
// signature. On failure the slot is left untouched.
template <typename Fn>
bool resolve(void* lib, const char* name, Fn& slot, std::string& error) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    error = "cannot load libcurl: " + lastDlError();
    return false;
  }
  slot = reinterpret_cast<Fn>(sym);
  return true;
}

Loaded load() {
  Loaded l;
  // RTLD_NOW makes unresolved symbols fail here, where they become error text, rather than at a
  // later call.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    l.error = "cannot load libcurl: " + lastDlError();
    return l;
  }
  CurlApi& a = l.api;
  CURLcode (*globalInit)(long) = nullptr;
  // The && chain stops at the first missing symbol, so error describes that one: without curl_url,
  // the easy_ slots are filled and url and all after it stay null.
  const bool ok = resolve(lib, "curl_global_init", globalInit, l.error) &&
                  resolve(lib, "curl_easy_init", a.easy_init, l.error) &&
                  resolve(lib, "curl_easy_setopt", a.easy_setopt, l.error) &&
                  resolve(lib, "curl_easy_getinfo", a.easy_getinfo, l.error) &&
                  resolve(lib, "curl_easy_perform", a.easy_perform, l.error) &&
                  resolve(lib, "curl_easy_cleanup", a.easy_cleanup, l.error) &&
                  resolve(lib, "curl_easy_strerror", a.easy_strerror, l.error) &&
                  resolve(lib, "curl_url", a.url, l.error) &&
                  resolve(lib, "curl_url_cleanup", a.url_cleanup, l.error) &&
                  resolve(lib, "curl_url_get", a.url_get, l.error) &&
                  resolve(lib, "curl_url_set", a.url_set, l.error) &&
                  resolve(lib, "curl_url_strerror", a.url_strerror, l.error) &&
                  resolve(lib, "curl_free", a.free, l.error) &&
                  resolve(lib, "curl_slist_append", a.slist_append, l.error) &&
                  resolve(lib, "curl_slist_free_all", a.slist_free_all, l.error);
  if (!ok) return l;  // the library stays mapped: harmless, and dlclose may run its destructors early
  // Runs before the table is handed out, so no caller can create a handle ahead of global
  // initialisation.
  if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.error = std::string("cannot initialise libcurl: ") + a.easy_strerror(rc);
  }
  return l;
}

}  // namespace

std::expected<const CurlApi*, std::string> curlApi() {
  static std::once_flag once;
  static Loaded loaded;
  // A failed load counts as done and is not retried. Concurrent first callers wait here until
  // loaded is complete, after which it is only read.
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.error.empty()) return std::unexpected(loaded.error);
  return &loaded.api;
}

}  // namespace deskrelay::helpdesk
