// libcurl loaded on first use rather than at process start: the loader's
// work for libcurl and its dependencies is most of the start-up time of a
// server that may never make a request. Types and constants come from
// curl's headers; only the functions go through this table.
#ifndef DESKRELAY_HELPDESK_CURL_API_H_
#define DESKRELAY_HELPDESK_CURL_API_H_

#include <curl/curl.h>

#include <expected>
#include <string>

namespace deskrelay::helpdesk {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The process's libcurl, loaded and globally initialised by the first call
// (thread-safe); later calls give the same table, or the same error text
// ("cannot load libcurl: ..."). The library is never unloaded.
std::expected<const CurlApi*, std::string> curlApi();

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_CURL_API_H_
